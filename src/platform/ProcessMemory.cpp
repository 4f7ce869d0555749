/*
 * Tunes glibc's malloc through mallopt and malloc_trim; with any other C library both functions
 * have empty bodies.
 */
#include "platform/ProcessMemory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ProcessMemory {

void configureAllocator() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(ownMappingFrom));
#endif
}

void returnFreePages() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace ProcessMemory
