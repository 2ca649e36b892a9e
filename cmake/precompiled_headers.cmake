# Precompiled headers: Qt's and GoogleTest's headers are parsed once a build instead of once a source
# file. Each kind is compiled once, in a target of its own, and reused by every target of that kind
# (the flags are the same: the build's own, the Qt or GoogleTest definitions and -fPIC where Qt asks
# for it). Only outside headers go in: the project's own are included where they are used, so a missing
# include still fails to compile.
option(VESKAR_PCH "Precompile Qt's and GoogleTest's headers" ON)

set(VESKAR_PCH_STD <algorithm> <cstdint> <filesystem> <functional> <map> <memory> <optional> <set>
    <string> <string_view> <vector>)

# veskar_pch_anchor(KIND LIBRARIES... HEADERS...): the target that compiles KIND's header once.
function(veskar_pch_anchor kind)
  cmake_parse_arguments(PCH "" "" "LIBRARIES;HEADERS" ${ARGN})
  if(NOT VESKAR_PCH)
    return()
  endif()
  add_library(veskar_pch_${kind} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(veskar_pch_${kind} PRIVATE ${PCH_LIBRARIES})
  target_precompile_headers(veskar_pch_${kind} PRIVATE ${VESKAR_PCH_STD} ${PCH_HEADERS})
endfunction()

# veskar_use_pch(TARGET KIND): TARGET's sources start with KIND's precompiled header.
function(veskar_use_pch target kind)
  if(VESKAR_PCH)
    target_precompile_headers(${target} REUSE_FROM veskar_pch_${kind})
  endif()
endfunction()

# veskar_pch_for_folder(FOLDER KIND [LINKING LIBRARY]): every compiled target of FOLDER (that links
# LIBRARY, where given) uses KIND's header.
function(veskar_pch_for_folder folder kind)
  cmake_parse_arguments(PCH "" "LINKING" "" ${ARGN})
  if(NOT VESKAR_PCH OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder})
    return()
  endif()
  get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS folders)
    get_property(more DIRECTORY ${sub} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND targets ${more})
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY" OR target MATCHES "^veskar_pch_")
      continue()
    endif()
    if(PCH_LINKING)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT "${links}" MATCHES "${PCH_LINKING}")
        continue()
      endif()
    endif()
    veskar_use_pch(${target} ${kind})
  endforeach()
endfunction()
