# The Debian package: CPack's DEB generator over the install rules (scripts/package runs it).
set(VESKAR_PACKAGE_MAINTAINER "Veskar maintainers <maintainers@veskar.example>" CACHE STRING
    "Name and mail address of the package's maintainer")
set(VESKAR_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/veskar)

configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in packaging/changelog @ONLY)
add_custom_command(OUTPUT packaging/changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/packaging
  VERBATIM)
add_custom_target(veskar_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${VESKAR_PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veskar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veskar maintainers")
set(CPACK_PACKAGE_CONTACT ${VESKAR_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer and editor for the PVR textures of game archives")
set(CPACK_PACKAGE_DESCRIPTION
"A desktop tool for modding a console game's texture archive (.dat). It lists
every PVR texture of the archive with its name, offset, pixel format, data
format and size, previews the selected texture, exports it as a PVR file or a
BMP or PNG picture, and writes an edited texture back into the archive in
place, without touching any other texture.

The package holds the viewer (veskar-viewer, started from the desktop's menu
through the veskar launcher), the command-line tool veskar-tex for scripting
and batch work, and the converters pvr2bmp.dll and pvr2png.dll, which decode
every Dreamcast PVR layout.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VESKAR_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
