#pragma once

// Which picture the preview shows: the glasses' camera under the HUD, the desktop camera with
// the HUD beside the wearer's face, or the glasses' screen; `starting` while the camera of the
// chosen view has no picture yet.
struct PreviewViewMode {
    enum Kind { immersive, thirdPerson, screen };
    Kind kind = screen;
    bool starting = false;
    bool operator==(const PreviewViewMode&) const = default;
};
