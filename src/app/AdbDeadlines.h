#pragma once

#include <chrono>

// How long the session's adb runs may take before they are killed and count as failed. Runs that
// only talk to the local adb server are quick; `connect` waits up to 10 s on a silent target.
inline constexpr std::chrono::seconds adbLocalDeadline{3};
inline constexpr std::chrono::seconds adbConnectDeadline{15};
inline constexpr std::chrono::seconds adbStartDeadline{10};
