#pragma once

#include "transfer/TransferOutcome.h"

#include <QString>
#include <atomic>

// Sends a file to the glasses' /sdcard/Download/ so that only a whole file ever carries its
// name there: adb pushes it to a hidden temporary (".NAME.vistrel-part") and one shell mv gives
// it its final name. A name already taken is never overwritten: the file lands as
// "NAME (2).EXT", "NAME (3).EXT"... instead. Whatever fails or is stopped, the temporary is
// removed. Blocking; stops when `stop` is set.
namespace DownloadPush {

inline constexpr const char* folder = "/sdcard/Download/";

TransferOutcome run(const QString& adb, const QString& target, const QString& path,
                    const std::atomic<bool>& stop);

// The temporary's name for a file name.
QString partName(const QString& name);
// The n-th name to try for a file (1 is the name itself): "NAME (n).EXT".
QString candidateName(const QString& name, int n);

} // namespace DownloadPush
