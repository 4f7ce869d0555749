#pragma once

// ThreadSanitizer cannot see a hand-off made under Qt's locks (Qt is not instrumented, and its
// locks are futexes). Where work crosses threads through Qt, the sender releases the work's
// address and the receiver acquires it before touching the work.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VISTREL_TSAN 1
#endif
#endif

#ifdef VISTREL_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace ThreadHandOff {

inline void release([[maybe_unused]] const void* address) {
#ifdef VISTREL_TSAN
    __tsan_release(const_cast<void*>(address));
#endif
}

inline void acquire([[maybe_unused]] const void* address) {
#ifdef VISTREL_TSAN
    __tsan_acquire(const_cast<void*>(address));
#endif
}

} // namespace ThreadHandOff
