/*
 * Turns a text script of phone actions into steps, each either a 12-byte record to send or a
 * pause. The parser cleans each line and passes it to a helper that picks the builder for its
 * first word; touch, key and plain verbs all end in the same record layout. A builder reports a
 * wrong word count or an unknown name as no value, and the parser turns that into one error that
 * names the line.
 */
#include "bridge/PhoneInputScript.h"

#include <QStringList>
#include <QtEndian>
#include <array>
#include <map>

namespace {

enum Kind : quint8 { touchDown = 0, touchUp = 1, touchMove = 2, key = 4, menuState = 5, swipe = 6 };

// Android key codes the phone sends for the temple and the assistant.
const std::map<QString, quint16> templeKeys{{QStringLiteral("back"), 4},
                                            {QStringLiteral("left"), 21},
                                            {QStringLiteral("right"), 22},
                                            {QStringLiteral("confirm"), 66}};
const std::map<QString, quint16> swipeKeys{{QStringLiteral("left"), 21},
                                           {QStringLiteral("right"), 22}};
const std::map<QString, quint8> touchKinds{{QStringLiteral("down"), touchDown},
                                           {QStringLiteral("move"), touchMove},
                                           {QStringLiteral("up"), touchUp}};
constexpr quint16 wakeUpKey = 224;

// Byte 0 is the kind, byte 1 stays zero, bytes 2 to 9 hold four big-endian values and bytes 10 and
// 11 the key code. "swipe left" gives 06 00, eight zero bytes, then 00 15, as 21 is hex 15.
QByteArray record(quint8 kind, const std::array<quint16, 4>& area, quint16 keyCode) {
    QByteArray bytes(12, '\0');
    bytes[0] = static_cast<char>(kind);
    for (std::size_t index = 0; index < area.size(); ++index) {
        qToBigEndian(area[index], bytes.data() + 2 + 2 * index);
    }
    qToBigEndian(keyCode, bytes.data() + 10);
    return bytes;
}

// Accepts 0 to 65535; 65536, "-1" and non-numbers give none instead of being cut to 16 bits.
std::optional<quint16> number(const QString& word) {
    bool ok = false;
    const uint value = word.toUInt(&ok);
    return ok && value <= 0xFFFF ? std::optional<quint16>(static_cast<quint16>(value))
                                 : std::nullopt;
}

std::optional<QByteArray> touch(const QStringList& words) {
    // value(1) yields an empty string when the word is missing, which no key matches, so the
    // lookup may come before the size check. "touch down 10 20 300 400" has the six words needed
    // and fills the area with 00 0A 00 14 01 2C 01 90.
    const auto kind = touchKinds.find(words.value(1));
    if (words.size() != 6 || kind == touchKinds.end()) {
        return std::nullopt;
    }
    std::array<quint16, 4> area{};
    for (std::size_t index = 0; index < area.size(); ++index) {
        const auto value = number(words[static_cast<qsizetype>(index) + 2]);
        if (!value) {
            return std::nullopt;
        }
        area[index] = *value;
    }
    return record(kind->second, area, 0);
}

std::optional<QByteArray> keyRecord(quint8 kind, const std::map<QString, quint16>& keys,
                                    const QStringList& words) {
    const auto found = keys.find(words.value(1));
    if (words.size() != 2 || found == keys.end()) {
        return std::nullopt;
    }
    return record(kind, {}, found->second);
}

std::optional<PhoneInputScript::Step> step(const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The line must hold at least one word; parse skips blank lines before calling this.
    const QString& verb = words.first();
    std::optional<QByteArray> bytes;
    if (verb == QLatin1String("sleep") && words.size() == 2) {
        bool ok = false;
        const uint milliseconds = words[1].toUInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
        // The record is left empty on purpose: the player tells a pause from an action by that,
        // even for "sleep 0".
        return PhoneInputScript::Step{line, {}, std::chrono::milliseconds(milliseconds)};
    }
    if (verb == QLatin1String("touch")) {
        bytes = touch(words);
    } else if (verb == QLatin1String("temple")) {
        bytes = keyRecord(key, templeKeys, words);
    } else if (verb == QLatin1String("swipe")) {
        bytes = keyRecord(swipe, swipeKeys, words);
    } else if (verb == QLatin1String("wake") && words.size() == 1) {
        bytes = record(key, {}, wakeUpKey);
    } else if (verb == QLatin1String("menu") && words.size() == 1) {
        bytes = record(menuState, {}, 0);
    }
    if (!bytes) {
        return std::nullopt;
    }
    return PhoneInputScript::Step{line, *bytes, {}};
}

} // namespace

std::optional<std::vector<PhoneInputScript::Step>>
PhoneInputScript::parse(const QString& text, QString& error, int firstLine) {
    std::vector<Step> steps;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        // Also turns tabs and repeated blanks into single spaces and drops a trailing carriage
        // return, so step can split on spaces alone.
        const QString line = lines[index].simplified();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        auto parsed = step(line);
        if (!parsed) {
            // The index counts blank and comment lines too, so the number matches the text: with
            // firstLine 1, a bad third line is reported as 1 + 2 = 3. One bad line discards the
            // whole result, including the steps before it.
            error = QStringLiteral("input script line %1 is not a step: %2")
                        .arg(firstLine + index)
                        .arg(line);
            return std::nullopt;
        }
        steps.push_back(std::move(*parsed));
    }
    return steps;
}
