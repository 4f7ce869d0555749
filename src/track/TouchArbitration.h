#pragma once

#include "media/GlassesInput.h"

#include <cstdint>
#include <optional>

// The one touch that can be down on the glasses at a time, shared by the desktop and the phone:
// only the owner of the active touch may move or lift it. Confined to the track's worker.
class TouchArbitration {
public:
    struct Touch {
        InputOwner owner;
        TouchPosition position;
        bool operator==(const Touch&) const = default;
    };

    // Whether the touch may be sent for a video of `width` × `height`; updates the active touch
    // when it may. A position computed for another video size is refused.
    bool accept(TouchAction action, const TouchPosition& position, InputOwner owner,
                std::uint32_t width, std::uint32_t height);
    // Clears the active touch (of `owner` only, when given) and returns where it must be lifted.
    std::optional<TouchPosition> lift(std::optional<InputOwner> owner = std::nullopt);

    const std::optional<Touch>& active() const { return activeTouch; }
    // Counts refusals, for the input information line.
    int refused() const { return refusedCount; }

private:
    std::optional<Touch> activeTouch;
    int refusedCount = 0;
};
