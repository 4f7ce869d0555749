/*
 * Sets and reads TCP options directly on a socket descriptor under Linux; elsewhere the same
 * functions do nothing or return none.
 */
#include "transport/TcpSocketOptions.h"

#ifdef __linux__
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace TcpSocketOptions {

#ifdef __linux__

void applyKeepAliveTimings(qintptr descriptor) {
    const auto set = [descriptor](int option, int value) {
        setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, option, &value, sizeof value);
    };
    set(TCP_KEEPIDLE, 5);
    set(TCP_KEEPINTVL, 2);
    set(TCP_KEEPCNT, 3);
    set(TCP_USER_TIMEOUT, 12'000);
}

std::optional<Statistics> statistics(qintptr descriptor) {
    // Zeroed first: a kernel with a shorter tcp_info fills only its part, and the later byte
    // counters then read 0.
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return std::nullopt;
    }
    return Statistics{info.tcpi_rtt, info.tcpi_rttvar, info.tcpi_bytes_received,
                      info.tcpi_bytes_retrans};
}

#else

void applyKeepAliveTimings(qintptr) {}

std::optional<Statistics> statistics(qintptr) {
    return std::nullopt;
}

#endif

} // namespace TcpSocketOptions
