#pragma once

#include <QFont>
#include <QString>
#include <optional>

// The brand typeface (HarmonyOS Sans SC, shipped as resources/fonts/HarmonyOS_Sans_SC_Regular.ttf
// and _Bold.ttf when we may ship it), else the free CJK face staged as fonts/wqy-microhei.ttc,
// and the fallbacks used when neither is there.
class ProjectionTypography {
public:
    // Registers the brand font files found in the resources for this process; a missing file is
    // skipped silently. Called once at launch. (`register` is a keyword in C++, hence the name.)
    static void registerFonts();

    // The brand face at `size` (logical pixels, the unit the layouts use) when it was registered;
    // otherwise the system face, demibold or regular. Both carry CJK fallbacks so Chinese never
    // renders as empty boxes.
    static QFont font(double size, bool bold);

    // The family registered for each style, if any.
    static std::optional<QString> brandFamily(bool bold);
};
