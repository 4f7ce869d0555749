#include "platform/ProcessMemory.h"

#include <cstdlib>
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VISTREL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define VISTREL_OWN_ALLOCATOR 1
#endif
#endif

namespace {

// After a recording frees its largest blocks, the next recording's picture-sized blocks must still
// get mappings of their own (which go back to the system when freed), not land in the heap.
TEST(ProcessMemoryTest, LargeBlocksGetTheirOwnMappingAlsoAfterALargerOneWasFreed) {
#if !defined(__GLIBC__) || defined(VISTREL_OWN_ALLOCATOR)
    GTEST_SKIP() << "needs the C library's own allocator";
#else
    ProcessMemory::configureAllocator();
    // Freeing a block with a mapping of its own is what makes the allocator raise its threshold.
    void* larger = std::malloc(std::size_t{16} << 20);
    ASSERT_NE(larger, nullptr);
    static_cast<volatile char*>(larger)[0] = 1;
    std::free(larger);

    // The encoder's smallest huge-page buffer, and a 1280 × 720 read-back picture.
    for (const std::size_t size : {std::size_t{7} << 18, std::size_t{1280 * 720 * 4}}) {
        const std::size_t mappings = mallinfo2().hblks;
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(mallinfo2().hblks, mappings + 1) << size << " bytes came from the heap";
        std::free(block);
        EXPECT_EQ(mallinfo2().hblks, mappings) << size << " bytes were not handed back";
    }
#endif
}

} // namespace
