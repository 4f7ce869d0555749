#include "ui/ProjectionTypography.h"

#include "platform/Resources.h"

#include <QFontDatabase>
#include <QStringList>
#include <array>

namespace {

std::array<std::optional<QString>, 2>& registered() {
    static std::array<std::optional<QString>, 2> families;
    return families;
}

// fontconfig finds a CJK face by itself on most desktops; naming the common ones makes the choice
// explicit and keeps it working where the per-glyph fallback is weaker (Windows, minimal X11).
const QStringList& cjkFallbacks() {
    static const QStringList families{
        QStringLiteral("PingFang SC"),        QStringLiteral("Noto Sans CJK SC"),
        QStringLiteral("Source Han Sans SC"), QStringLiteral("WenQuanYi Micro Hei"),
        QStringLiteral("WenQuanYi Zen Hei"),  QStringLiteral("Microsoft YaHei"),
    };
    return families;
}

// Staged at build time from the distribution's fonts-wqy-microhei; never committed.
const QString freeFaceFile = QStringLiteral("fonts/wqy-microhei.ttc");

} // namespace

void ProjectionTypography::registerFonts() {
    const auto add = [](const QString& path) -> std::optional<QString> {
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (id < 0 || families.isEmpty()) {
            return std::nullopt;
        }
        return families.first();
    };
    const std::array<QString, 2> styles{QStringLiteral("Regular"), QStringLiteral("Bold")};
    for (std::size_t index = 0; index < styles.size(); ++index) {
        if (const auto path = Resources::file(QStringLiteral("fonts/HarmonyOS_Sans_SC_") +
                                              styles[index] + ".ttf")) {
            registered()[index] = add(*path);
        }
    }
    // Without the brand face, the free CJK face staged from the distribution stands in for both
    // styles (its one weight is emboldened for bold).
    if (registered()[0] || registered()[1]) {
        return;
    }
    if (const auto path = Resources::file(freeFaceFile)) {
        const std::optional<QString> family = add(*path);
        registered() = {family, family};
    }
}

std::optional<QString> ProjectionTypography::brandFamily(bool bold) {
    return registered()[bold ? 1 : 0];
}

QFont ProjectionTypography::font(double size, bool bold) {
    QFont font;
    QStringList families;
    if (const auto brand = brandFamily(bold)) {
        families.append(*brand);
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
    } else {
        families.append(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    }
    families.append(cjkFallbacks());
    font.setFamilies(families);
    font.setPixelSize(qMax(1, qRound(size)));
    return font;
}
