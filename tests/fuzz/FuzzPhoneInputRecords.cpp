// The phone's input channel: a byte stream cut into 12-byte event records.
#include "media/PhonePreviewEvent.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (qsizetype offset = 0; offset + PhonePreviewEvent::recordLength <= bytes.size();
         offset += PhonePreviewEvent::recordLength) {
        PhonePreviewEvent::parse(bytes.mid(offset, PhonePreviewEvent::recordLength));
    }
    // Records of the wrong length are refused, never read past their end.
    if (bytes.size() != PhonePreviewEvent::recordLength && PhonePreviewEvent::parse(bytes)) {
        __builtin_trap();
    }
    return 0;
}
