#pragma once

#include <cstdint>
#include <optional>

// The input vocabulary shared by the desktop's pointer and keyboard, the phone's events and the
// control channel to the glasses.

enum class TouchAction : std::uint8_t { down = 0, up = 1, move = 2 };

// A touch point in the glasses' video picture, with the size of the picture it refers to.
struct TouchPosition {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const TouchPosition&) const = default;
};

// Temple keys; the raw values are the Android key codes the glasses receive.
enum class TempleKey : std::uint32_t { back = 4, left = 21, right = 22, confirm = 66 };

// The temple key of an Android key code; none for any other code.
inline std::optional<TempleKey> templeKey(std::uint32_t keyCode) {
    switch (static_cast<TempleKey>(keyCode)) {
    case TempleKey::back:
    case TempleKey::left:
    case TempleKey::right:
    case TempleKey::confirm:
        return static_cast<TempleKey>(keyCode);
    }
    return std::nullopt;
}

// Who holds the one active touch on the glasses.
enum class InputOwner { desktop, phone };
