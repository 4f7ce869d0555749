#pragma once

#include <QString>
#include <optional>

// The glasses' thermal status from "dumpsys thermalservice": the number on its first
// "Thermal Status:" line (0 none … 6 shutdown), or none.
std::optional<int> glassesThermalStatus(const QString& report);
