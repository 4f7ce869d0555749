#pragma once

#include "transfer/TransferOutcome.h"

#include <QString>
#include <atomic>

// Installs a package file on the glasses: `adb -s TARGET install -r PATH`, which streams it to
// the package manager (nothing is copied to the glasses' storage on the way). -r replaces an
// installed version and keeps its data, so a dropped update of an app installs as an update
// instead of failing with INSTALL_FAILED_ALREADY_EXISTS. Blocking; stops when `stop` is set.
namespace PackageInstall {

TransferOutcome run(const QString& adb, const QString& target, const QString& path,
                    const std::atomic<bool>& stop);

// What adb's output says: success only with status 0 and a "Success" line; otherwise the
// package manager's "Failure [...]" text, or adb's own last line.
TransferOutcome outcome(int status, const QString& output);

} // namespace PackageInstall
