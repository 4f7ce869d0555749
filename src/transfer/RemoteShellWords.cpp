/*
 * Prepares file names for a command line run by the glasses' sh and for one-line notices; the
 * refusal and the replacement share one test for control characters.
 */
#include "transfer/RemoteShellWords.h"

#include <algorithm>

namespace RemoteShellWords {

namespace {

bool control(QChar c) {
    // U+2028 and U+2029 break lines too but have Unicode categories of their own, so the control
    // category alone would miss them.
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

} // namespace

QString quoted(const QString& text) {
    QString word = text;
    // The name it's becomes 'it'\''s': close the quotes, add an escaped quote, open them again.
    // Empty text becomes '' and so still counts as a word.
    word.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + word + QLatin1Char('\'');
}

std::optional<QString> unsafeName(const QString& name) {
    if (std::any_of(name.begin(), name.end(), control)) {
        return QStringLiteral("文件名含有换行或控制字符");
    }
    return std::nullopt;
}

QString shownName(const QString& name) {
    QString shown = name;
    std::replace_if(shown.begin(), shown.end(), control, QChar::ReplacementCharacter);
    return shown;
}

} // namespace RemoteShellWords
