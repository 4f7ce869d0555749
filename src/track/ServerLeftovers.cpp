/*
 * Keeps one process-wide list of paths behind a mutex: `remember` adds those not yet held, and
 * `take` hands the list over and empties it under the same lock.
 */
#include "track/ServerLeftovers.h"

#include <mutex>

namespace ServerLeftovers {

namespace {

std::mutex lock;

QStringList& paths() {
    static QStringList remembered;
    return remembered;
}

} // namespace

void remember(const QStringList& more) {
    const std::lock_guard guard(lock);
    for (const QString& path : more) {
        if (!paths().contains(path)) {
            paths().append(path);
        }
    }
}

QStringList take() {
    const std::lock_guard guard(lock);
    return std::exchange(paths(), {});
}

} // namespace ServerLeftovers
