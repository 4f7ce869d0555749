#pragma once

#include <QtGlobal>
#include <cstdint>
#include <optional>

// Kernel TCP settings and counters that Qt does not expose. The only OS-specific code of the
// transport; another OS gets its own branch in the source file.
namespace TcpSocketOptions {

struct Statistics {
    std::uint32_t rttMicroseconds = 0;
    std::uint32_t rttVarianceMicroseconds = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t bytesRetransmitted = 0;
};

// Keep-alive timing for the phone link: first probe after 5 s idle, then every 2 s, 3 probes;
// unacknowledged data drops the connection after 12 s. Keep-alive itself is switched on through
// Qt. Best effort: a failing call leaves the system default.
void applyKeepAliveTimings(qintptr descriptor);

// The connection's counters; none when the OS cannot tell.
std::optional<Statistics> statistics(qintptr descriptor);

} // namespace TcpSocketOptions
