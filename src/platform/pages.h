#pragma once
// Memory straight from the system's pages, for large buffers: one allocator for every buffer that is
// worth a mapping of its own (pictures, thumbnails), so that freeing one gives its pages back at once.
#include <cstddef>

namespace veskar {

// The size of a memory page (4096 where the system cannot say).
std::size_t PageBytes();

// Blocks of this size or more are placed on boundaries of it, with huge pages asked for: a
// megatexel picture then costs a couple of page faults instead of a thousand.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// What a block of `bytes` takes: whole pages, or whole huge pages from kHugePageBytes on.
std::size_t PagesFootprint(std::size_t bytes);

// A block of at least `bytes` (zeroed), its pages made at once when `populate` (for a block that is
// written whole next: one call, not a fault a page). Throws std::bad_alloc when there is no memory.
void* MapPages(std::size_t bytes, bool populate);
// Gives back a block of MapPages, with the same `bytes`.
void UnmapPages(void* block, std::size_t bytes);

}  // namespace veskar
