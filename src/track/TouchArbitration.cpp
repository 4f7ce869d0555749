/*
 * Lets one touch be down at a time: accept checks each action against the stored owner, and lift
 * clears the touch without going through accept.
 */
#include "track/TouchArbitration.h"

bool TouchArbitration::accept(TouchAction action, const TouchPosition& position, InputOwner owner,
                              std::uint32_t width, std::uint32_t height) {
    const bool sized = position.width == width && position.height == height;
    bool accepted = false;
    if (sized && action == TouchAction::down) {
        accepted = !activeTouch;
        if (accepted) {
            activeTouch = Touch{owner, position};
        }
    } else if (sized) {
        accepted = activeTouch && activeTouch->owner == owner;
        if (accepted && action == TouchAction::move) {
            // Keeps the last accepted place, which a later lift returns; an accepted action other
            // than down or move clears the touch instead.
            activeTouch->position = position;
        } else if (accepted) {
            activeTouch.reset();
        }
    }
    if (!accepted) {
        refusedCount += 1;
    }
    return accepted;
}

std::optional<TouchPosition> TouchArbitration::lift(std::optional<InputOwner> owner) {
    if (!activeTouch || (owner && activeTouch->owner != *owner)) {
        return std::nullopt;
    }
    const TouchPosition position = activeTouch->position;
    activeTouch.reset();
    return position;
}
