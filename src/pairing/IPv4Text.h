#pragma once

#include <QStringView>

// Strict dotted-decimal IPv4 text: four decimal parts 0-255 without leading zeros, nothing else
// (no port, no white space, no short forms such as "10.1").
namespace IPv4Text {
bool isAddress(QStringView text);
// isAddress, and one a host can be reached at: not unspecified (0.0.0.0/8), multicast
// (224.0.0.0/4) or reserved (240.0.0.0/4, the broadcast address among them). Loopback is.
bool isHostAddress(QStringView text);
} // namespace IPv4Text
