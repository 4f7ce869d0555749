// The phone's sealed answer to the desktop invitation: whatever arrives is opened under the
// invitation's key and label, and only a box sealed with both may open.
#include "pairing/SealedBox.h"
#include "transport/BridgeProtocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QByteArray key(32, '\x5a');
    const QByteArray box(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray label(BridgeProtocol::pairContextLabel);
    if (const auto opened = SealedBox::open(key, box, label)) {
        // Opening succeeds only for a box this key sealed: the fuzzer cannot forge a tag.
        if (box.size() < 28 || opened->size() != box.size() - 28) {
            __builtin_trap();
        }
    }
    // A sealed message always opens again, and under no other label.
    if (const auto sealed = SealedBox::seal(key, box, label)) {
        const auto again = SealedBox::open(key, *sealed, label);
        if (!again || *again != box || SealedBox::open(key, *sealed, QByteArrayLiteral("x"))) {
            __builtin_trap();
        }
    }
    return 0;
}
