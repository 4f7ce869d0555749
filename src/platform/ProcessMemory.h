#pragma once

#include <cstddef>

// The process's allocator: where large blocks come from, and handing back what it holds free.
namespace ProcessMemory {

// Blocks from this size up get mappings of their own, which go back to the system when freed.
inline constexpr std::size_t ownMappingFrom = std::size_t{3} << 19; // 1.5 MiB

// Call first thing in main, before any thread starts. Two arenas, and a fixed threshold for
// blocks of their own (`ownMappingFrom`). Left to itself the allocator raises that threshold
// after the first large block is freed, so the next recording's encoder buffers, which the
// encoder also asks huge pages for, and its read-back pictures land in the arenas: there they
// stay resident after the recording and the huge-page advice stays on the arena, so any later
// small block in that range brings back a whole 2 MiB page. The threshold sits above a 1280 × 720
// picture's upload (1.4 MB), which the preview makes 60 times a second, and below the encoder's
// huge-page buffers (1.75 MiB and up).
void configureAllocator();

// Returns the free pages the allocator keeps in its arenas to the system. Call it when a large
// working set has just been let go; it walks the whole heap.
void returnFreePages();

} // namespace ProcessMemory
