#pragma once

#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// The interface language, decided once per process, and the English phrase table
// (resources/strings-en.json: Chinese source text -> English, "{1}".."{9}" for variable parts).
namespace ProjectionLanguage {

using Table = QHash<QString, QString>;
using Phrases = std::vector<std::pair<QRegularExpression, QString>>;

bool isEnglish();
const Table& english();
const Phrases& phrases();

// The pieces behind the cached values, usable on their own.
bool decideEnglish(const std::optional<QString>& stored, const QStringList& preferredLanguages);
Table loadTable(const QString& path);
Phrases compilePhrases(const Table& table);
QString translate(const QString& text, const Table& table, const Phrases& phrases);

} // namespace ProjectionLanguage

// The text as shown: translated when English is active, and in this platform's words. Any thread.
QString localized(const QString& text);
