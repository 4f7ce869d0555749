/*
 * Chooses the interface language and turns Chinese source texts into what is shown. localized is
 * the way in: for English it sends the text through translate, using the loaded table and the
 * patterns compiled from it, and in both languages it ends with PlatformWords. Language, table and
 * patterns are each built on first use and then stay constant, so a changed setting takes effect
 * in the next process.
 */
#include "services/ProjectionLanguage.h"

#include "platform/Resources.h"
#include "platform/Settings.h"
#include "services/PlatformWords.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

namespace ProjectionLanguage {

// A stored choice wins, and any value but "en" means Chinese. Otherwise the first preferred
// language decides: "zh-Hans-CN" gives Chinese, "fr-FR" or an empty list English.
bool decideEnglish(const std::optional<QString>& stored, const QStringList& preferredLanguages) {
    if (stored) {
        return *stored == QLatin1String("en");
    }
    if (preferredLanguages.isEmpty()) {
        return true;
    }
    return !preferredLanguages.first().startsWith(QLatin1String("zh"));
}

// All or nothing: an unreadable file, a parse error or one value that is not a string gives an
// empty table, with which translate returns texts unchanged.
Table loadTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return {};
    }
    Table table;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return {}; // not a table of texts
        }
        table.insert(it.key(), it.value().toString());
    }
    return table;
}

Phrases compilePhrases(const Table& table) {
    QStringList keys;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it.key().contains(QLatin1String("{1}"))) {
            keys.append(it.key());
        }
    }
    // translate takes the first match, so a longer, more specific key must come before a shorter
    // one that fits the same text.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    static const QRegularExpression placeholder(QStringLiteral("\\{[1-9]\\}"));
    Phrases phrases;
    for (const QString& key : keys) {
        // "A{1}B{2}" becomes "^A(.*?)B(.*?)$". Groups count by position, so a key must number its
        // placeholders from left to right; the translation may use them in another order.
        QString separated = key;
        separated.replace(placeholder, QString(QChar(0x1F)));
        QStringList pieces = separated.split(QChar(0x1F));
        for (QString& piece : pieces) {
            piece = QRegularExpression::escape(piece);
        }
        QRegularExpression expression(QLatin1Char('^') + pieces.join(QLatin1String("(.*?)")) +
                                      QLatin1Char('$'));
        if (expression.isValid()) {
            phrases.emplace_back(std::move(expression), table.value(key));
        }
    }
    return phrases;
}

QString translate(const QString& text, const Table& table, const Phrases& phrases) {
    if (text.isEmpty()) {
        return text;
    }
    // The whole text is tried first, so an entry with line breaks wins over translating line by
    // line.
    if (const auto found = table.constFind(text); found != table.constEnd()) {
        return found.value();
    }
    if (text.contains(QLatin1Char('\n'))) {
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& line : lines) {
            line = translate(line, table, phrases);
        }
        return lines.join(QLatin1Char('\n'));
    }
    for (const auto& [expression, templateText] : phrases) {
        const QRegularExpressionMatch match = expression.match(text);
        if (!match.hasMatch()) {
            continue;
        }
        QString result = templateText;
        // Captured parts are inserted as they are, without being translated themselves.
        for (int group = 1; group <= match.lastCapturedIndex(); ++group) {
            if (match.hasCaptured(group)) {
                result.replace(QLatin1Char('{') + QString::number(group) + QLatin1Char('}'),
                               match.captured(group));
            }
        }
        return result;
    }
    return text;
}

bool isEnglish() {
    static const bool value = decideEnglish(Settings::text(QStringLiteral("ProjectionLanguage")),
                                            QLocale::system().uiLanguages());
    return value;
}

const Table& english() {
    static const Table table = [] {
        const auto path = Resources::file(QStringLiteral("strings-en.json"));
        return path ? loadTable(*path) : Table{};
    }();
    return table;
}

const Phrases& phrases() {
    static const Phrases value = compilePhrases(english());
    return value;
}

} // namespace ProjectionLanguage

QString localized(const QString& text) {
    if (!ProjectionLanguage::isEnglish() || text.isEmpty()) {
        return PlatformWords::apply(text, false);
    }
    // Platform words are replaced last, because the table is keyed by the source text as written.
    return PlatformWords::apply(ProjectionLanguage::translate(text, ProjectionLanguage::english(),
                                                              ProjectionLanguage::phrases()),
                                true);
}
