#pragma once

#include "pairing/Pairing.h"

#include <QString>
#include <variant>

// The address and code typed into the main window, read the way the phone bridge shows them: an
// IPv4 address, with or without the bridge's port ":37843" (the one port it serves, so no other
// is taken), and the code's 96 hexadecimal digits with any spaces and dashes between them.
struct ManualPairing {
    // The pairing with its one address, or the source text that says what is wrong.
    static std::variant<Pairing, QString> read(const QString& address, const QString& code);
};
