#pragma once

#include "pairing/Pairing.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// What a QR code in a picture means to the desktop: a usable pairing, or the phone's browser
// projection code, which carries nothing usable but must be told apart from "no code".
struct ProjectionCode {
    struct WebCode {
        bool operator==(const WebCode&) const = default;
    };

    std::variant<Pairing, WebCode> value;

    // Chooses among the payloads of the QR codes found in one picture, in the detector's order;
    // a payload may be missing. A pairing wins over any web code.
    static std::optional<ProjectionCode>
    recognize(const std::vector<std::optional<QString>>& payloads);
    // Detects QR codes in an image file. Throws std::runtime_error when the file cannot be read
    // as an image.
    static std::optional<ProjectionCode> readImage(const QString& path);
    // The payloads of the QR codes in an 8-bit luma picture, in the detector's order.
    static std::vector<std::optional<QString>> readPayloads(const std::uint8_t* luma, int width,
                                                            int height, int stride);

    bool operator==(const ProjectionCode&) const = default;

private:
    static bool isWebCode(const QString& text);
};
