#pragma once

#include <QString>

// The reason a failed adb run gives, for a notice.
namespace AdbFailure {

// adb's last line without its "adb: error: " or "adb: " prefix; a phrase with the status when
// adb said nothing.
QString reason(int status, const QString& output);

} // namespace AdbFailure
