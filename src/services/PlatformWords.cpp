/*
 * Rewrites Mac wording for the desktop the build runs on. On macOS a text passes through
 * untouched; elsewhere a quick search for trigger words decides whether the patterns of the text's
 * language are run over it. They run one after another on the same string, so each sees what the
 * earlier ones left.
 */
#include "services/PlatformWords.h"

#include <QRegularExpression>
#include <utility>
#include <vector>

namespace PlatformWords {

#ifdef Q_OS_MACOS

QString apply(const QString& text, bool) {
    return text;
}

#else

namespace {

using Words = std::vector<std::pair<QRegularExpression, QString>>;

Words compile(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Words words;
    for (const auto& [pattern, replacement] : entries) {
        words.emplace_back(QRegularExpression(QString::fromUtf8(pattern)),
                           QString::fromUtf8(replacement));
    }
    return words;
}

// In order: the longer phrases first, the bare words last.
const Words& chinese() {
    static const Words words = compile({
        {"Qorvi眼镜投屏 Mac", "Qorvi眼镜投屏"},
        {"Control \\+ Command \\+ F", "F11"},
        {"⌃⌘F", "F11"},
        {"在访达中显示", "在文件管理器中显示"},
        {"访达", "文件管理器"},
        {"无法在 Mac 播放", "无法在电脑上播放"},
        {" ?MacBook ?", "电脑"},
        {" ?Mac ?", "电脑"},
        {"Command", "Ctrl"},
    });
    return words;
}

const Words& english() {
    static const Words words = compile({
        {" for Mac\\b", ""},
        {"Control \\+ Command \\+ F", "F11"},
        {"⌃⌘F", "F11"},
        // At the start of a text, a sentence or a part after " · " the words take a capital.
        {"(^|[.!?·]\\s+|\\n)Finder\\b", "\\1The file manager"},
        {"(^|[.!?·]\\s+|\\n)(MacBook|Mac)\\b", "\\1Computer"},
        {"\\bin Finder\\b", "in the file manager"},
        {"\\bFinder\\b", "the file manager"},
        {"\\b(this|the|This|The) (MacBook|Mac)\\b", "\\1 computer"},
        {"\\bMacBook\\b", "computer"},
        {"\\bMac\\b", "computer"},
        {"\\bCommand\\b", "Ctrl"},
    });
    return words;
}

} // namespace

// A new pattern needs one of the words tested here in what it matches, or its texts return before
// reaching it.
QString apply(const QString& text, bool english) {
    // Almost every text names no platform at all.
    if (!text.contains(QLatin1String("Mac")) && !text.contains(QLatin1String("Command")) &&
        !text.contains(QLatin1String("Finder")) && !text.contains(QStringLiteral("访达")) &&
        !text.contains(QStringLiteral("⌘"))) {
        return text;
    }
    QString result = text;
    // The parameter hides the function of the same name, hence the qualified call. "Open Finder on
    // this Mac" first becomes "Open the file manager on this Mac", then ends in "this computer";
    // the bare "Mac" pattern finds nothing left.
    for (const auto& [pattern, replacement] : english ? PlatformWords::english() : chinese()) {
        result.replace(pattern, replacement);
    }
    return result;
}

#endif

} // namespace PlatformWords
