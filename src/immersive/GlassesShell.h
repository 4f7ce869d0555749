#pragma once

#include <QString>

// Blocking: the output of a shell command on the glasses, empty when it fails, exits non-zero or
// outlasts its 1.5 s deadline.
QString readGlassesShell(const QString& adb, const QString& target, const QString& command);
