#pragma once

#include <QStringView>

// Strict dotted-decimal IPv4 text: four decimal parts 0-255 without leading zeros, nothing else
// (no port, no white space, no short forms such as "10.1").
namespace IPv4Text {
bool isAddress(QStringView text);
}
