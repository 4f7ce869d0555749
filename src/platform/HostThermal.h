#pragma once

#include <QString>

// How warm the desktop is, in the four steps the first-person view reacts to.
enum class ThermalState { nominal, fair, serious, critical };

namespace HostThermal {

// On Linux: the worst reached trip point over the kernel's thermal zones under `root`
// (passive → fair, hot → serious, critical → critical); nominal when nothing can be read.
ThermalState current(const QString& root = QStringLiteral("/sys/class/thermal"));

} // namespace HostThermal
