#pragma once

#include <QString>
#include <variant>

// How long 1 MB takes to cross the tunnel over loopback, against a plain loopback TCP connection
// measured in the same run: a phone-bridge stand-in (TLS with the bridge's opening) sends the
// burst when asked, through the real Tunnel, to a local client. Main thread; runs its own events.
struct TunnelBurst {
    double tunnelMilliseconds;
    double plainMilliseconds;

    // What went wrong when a part could not be set up; `host` is the loopback address the
    // stand-in uses.
    static std::variant<TunnelBurst, QString> measure(const char* host);
};
