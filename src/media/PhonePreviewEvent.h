#pragma once

#include "media/GlassesInput.h"

#include <QByteArray>
#include <optional>
#include <variant>

// One input event the phone bridge forwards for the glasses.
struct PhonePreviewEvent {
    struct Touch {
        TouchAction action;
        TouchPosition position;
        bool operator==(const Touch&) const = default;
    };
    // A press of a temple key.
    struct Temple {
        TempleKey key;
        bool operator==(const Temple&) const = default;
    };
    // A swipe on the temple (left or right).
    struct Swipe {
        TempleKey key;
        bool operator==(const Swipe&) const = default;
    };
    // Wake the glasses' assistant.
    struct Wake {
        bool operator==(const Wake&) const = default;
    };
    // A yes/no question about the glasses' launcher menu, answered through the reply.
    struct MenuState {
        bool operator==(const MenuState&) const = default;
    };

    static constexpr int recordLength = 12;

    std::variant<Touch, Temple, Swipe, Wake, MenuState> value;

    // Parses one 12-byte record (16-bit fields big-endian); none for any other length or for a
    // record that is not a valid event.
    static std::optional<PhonePreviewEvent> parse(const QByteArray& record);

    bool operator==(const PhonePreviewEvent&) const = default;
};
