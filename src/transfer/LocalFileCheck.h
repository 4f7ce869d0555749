#pragma once

#include <QString>
#include <optional>

// Why a dropped path cannot be sent at all (missing, a folder, unreadable), before adb runs;
// none when it is a readable file.
std::optional<QString> localFileProblem(const QString& path);
