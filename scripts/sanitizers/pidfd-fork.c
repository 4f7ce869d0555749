// Preloaded into ThreadSanitizer runs. Qt starts children through clone() with a pidfd, which
// the TSan runtime cannot follow (it aborts in ForkAfter). Refusing waitid(P_PIDFD, ...) makes Qt
// decide pidfds are unsupported and fall back to fork(), which TSan handles.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/wait.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
    if (type == (idtype_t)P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    static int (*real)(idtype_t, id_t, siginfo_t*, int);
    if (!real) {
        real = (int (*)(idtype_t, id_t, siginfo_t*, int))dlsym(RTLD_NEXT, "waitid");
    }
    return real(type, id, info, options);
}
