/*
 * Tests which language is chosen, how the phrase table is loaded and how texts are translated with
 * it. Small tables built in the code pin the matching rules, scratch JSON files pin what the
 * loader refuses, and the shipped table is checked entry by entry before a few texts go through
 * localized(). Translation takes a table together with the phrases compiled from it, so the two
 * must come from the same table.
 */
#include "services/ProjectionLanguage.h"
#include "platform/Resources.h"
#include "platform/Settings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>

using namespace Qt::StringLiterals;
using ProjectionLanguage::Table;

// Readable failure messages: gtest would print the UTF-16 bytes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
// Both overloads stand outside the unnamed namespace because gtest finds them by
// argument-dependent lookup, which searches the global namespace of the Qt types.
void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(u", "_s).toStdString() << ']';
}

namespace {

// Compiles the phrases anew on each call, which suits single lookups; the tests that loop over one
// table compile once and reuse the result.
QString translated(const QString& text, const Table& table) {
    return ProjectionLanguage::translate(text, table, ProjectionLanguage::compilePhrases(table));
}

// Lists the placeholders with their braces, repeats included, so a value that uses {1} twice
// differs from a key that has it once.
QStringList placeholdersOf(const QString& text) {
    static const QRegularExpression placeholder(u"\\{[1-9]\\}"_s);
    QStringList found;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        found.append(it.next().captured());
    }
    // A translation may reorder its placeholders: "{2}的{1}" and "{1} of {2}" both give {1}, {2}
    // once sorted.
    found.sort();
    return found;
}

} // namespace

TEST(ProjectionLanguage, StoredChoiceWinsThenTheFirstPreferredLanguageDecides) {
    struct Case {
        // nullopt stands for no stored choice, the one state in which the preferred languages are
        // consulted.
        std::optional<QString> stored;
        QStringList preferred;
        bool english;
    };
    // Only the head of the list counts: en-US before zh-Hans-CN gives English, the reverse gives
    // Chinese. Any variant such as zh-TW is Chinese, while fr-FR or an empty list falls back to
    // English.
    const Case cases[] = {
        {u"zh"_s, {u"en-US"_s}, false},
        {u"zh"_s, {}, false},
        {u"en"_s, {u"zh-Hans-CN"_s}, true},
        {u""_s, {u"en-US"_s}, false},
        {std::nullopt, {u"zh-Hans-CN"_s, u"en-US"_s}, false},
        {std::nullopt, {u"zh-TW"_s}, false},
        {std::nullopt, {u"en-US"_s, u"zh-Hans-CN"_s}, true},
        {std::nullopt, {u"fr-FR"_s}, true},
        {std::nullopt, {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectionLanguage::decideEnglish(c.stored, c.preferred), c.english)
            << "stored " << c.stored.value_or(u"(none)"_s).toStdString() << ", preferred "
            << c.preferred.join(u',').toStdString();
    }
}

TEST(ProjectionLanguage, TranslatesKeysLinesAndPlaceholders) {
    // The two-line key sits beside keys for its single lines to show that the whole text is looked
    // up first; going by lines at once would give "Screenshot\nRecord" instead of "Screenshot and
    // record".
    const Table table{
        {u"结束投屏"_s, u"End Casting"_s},
        {u"截图"_s, u"Screenshot"_s},
        {u"录制"_s, u"Record"_s},
        {u"截图\n录制"_s, u"Screenshot and record"_s},
        {u"{1} 秒"_s, u"{1} s"_s},
        {u"剩余 {1} 秒"_s, u"{1} s left"_s},
        {u"第 {1} 步，共 {2} 步"_s, u"Step {1} of {2}"_s},
        {u"{2}的{1}"_s, u"{1} of {2}"_s},
        {u"scrcpy 退出 · {1}"_s, u"scrcpy exited · {1}"_s},
        {u"无法读取 H.264 参数 · {1}"_s, u"Can't read the H.264 parameters · {1}"_s},
    };
    struct Case {
        QString text;
        QString expected;
    };
    // Some traces: "再剩余 12 秒" can't match "剩余 {1} 秒", which must begin the text, so "{1} 秒" takes
    // it with "再剩余 12" as its piece. "甲的乙的丙" splits at the first 的, and the pieces fill {1} and
    // {2} by their place in the text, not by the numbers in the key. A placeholder may also match
    // nothing, as after "scrcpy 退出 · ".
    const Case cases[] = {
        {u"结束投屏"_s, u"End Casting"_s},
        {u"未知文本"_s, u"未知文本"_s},
        {u""_s, u""_s},
        // Line by line; a line outside the table stays as it is, empty lines stay empty.
        {u"截图\n结束投屏"_s, u"Screenshot\nEnd Casting"_s},
        {u"截图\n未知文本\n录制"_s, u"Screenshot\n未知文本\nRecord"_s},
        {u"\n\n结束投屏"_s, u"\n\nEnd Casting"_s},
        {u"截图\n录制"_s, u"Screenshot and record"_s},
        {u"scrcpy 退出 · ERROR: no device\nPress Enter"_s,
         u"scrcpy exited · ERROR: no device\nPress Enter"_s},
        // Placeholders: the whole text must match, the longer key wins, groups go by order.
        {u"12 秒"_s, u"12 s"_s},
        {u"剩余 12 秒"_s, u"12 s left"_s},
        {u"再剩余 12 秒"_s, u"再剩余 12 s"_s},
        {u"12 秒钟"_s, u"12 秒钟"_s},
        {u"第 2 步，共 4 步"_s, u"Step 2 of 4"_s},
        {u"甲的乙"_s, u"甲 of 乙"_s},
        {u"甲的乙的丙"_s, u"甲 of 乙的丙"_s},
        {u"scrcpy 退出 · "_s, u"scrcpy exited · "_s},
        // The fixed parts are literal, not patterns.
        {u"无法读取 H.264 参数 · -8969"_s, u"Can't read the H.264 parameters · -8969"_s},
        {u"无法读取 H-264 参数 · -8969"_s, u"无法读取 H-264 参数 · -8969"_s},
    };
    const auto phrases = ProjectionLanguage::compilePhrases(table);
    for (const Case& c : cases) {
        EXPECT_EQ(ProjectionLanguage::translate(c.text, table, phrases), c.expected)
            << c.text.toStdString();
    }
}

TEST(ProjectionLanguage, LongestMatchingPlaceholderKeyWins) {
    // Each text also matches every shorter key of its chain. Several chains make it unlikely that
    // a key order other than longest first gets them all right by the luck of the hash order.
    const QStringList prefixes{u""_s, u"剩余"_s, u"还剩余"_s, u"只还剩余"_s, u"现在只还剩余"_s};
    const QStringList units{u"秒"_s, u"分钟"_s, u"小时"_s, u"天"_s, u"步"_s, u"次"_s};
    // Builds both the table's value, with "{1}" as the count, and the expected result, with "7".
    // Level and unit are part of the text, so a match by the wrong key shows in the failure
    // message.
    const auto english = [](qsizetype level, qsizetype unit, const QString& count) {
        return u"level %1: %2 of unit %3"_s.arg(level).arg(count).arg(unit);
    };
    Table table;
    for (qsizetype unit = 0; unit < units.size(); ++unit) {
        for (qsizetype level = 0; level < prefixes.size(); ++level) {
            table.insert(prefixes[level] + u"{1}"_s + units[unit], english(level, unit, u"{1}"_s));
        }
    }
    const auto phrases = ProjectionLanguage::compilePhrases(table);
    for (qsizetype unit = 0; unit < units.size(); ++unit) {
        for (qsizetype level = 0; level < prefixes.size(); ++level) {
            // For level 4 and unit 0 this is "现在只还剩余7秒". The key "{1}秒" fits it too, with
            // "现在只还剩余7" as its piece, but the result must be "level 4: 7 of unit 0".
            const QString text = prefixes[level] + u"7"_s + units[unit];
            EXPECT_EQ(ProjectionLanguage::translate(text, table, phrases),
                      english(level, unit, u"7"_s))
                << text.toStdString();
        }
    }
}

TEST(ProjectionLanguage, UnreadableTableLeavesEveryTextChinese) {
    struct Case {
        const char* name;
        // nullopt means that no file is written at all, while an empty array writes a file of zero
        // bytes.
        std::optional<QByteArray> content;
        bool loads;
    };
    // One value that isn't a text rejects the whole table: in "number value" the sound entry
    // beside it must not be used either.
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"empty", QByteArray(), false},
        {"truncated", QByteArray(R"({"结束投屏": "End Cast)"), false},
        {"array", QByteArray(R"(["结束投屏", "End Casting"])"), false},
        {"number value", QByteArray(R"({"结束投屏": "End Casting", "{1} 秒": 1})"), false},
        {"valid", QByteArray(R"({"结束投屏": "End Casting", "{1} 秒": "{1} s"})"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index goes into the name, so the missing file can't be mistaken for one
        // written by another case.
        const QString path = TestSupport::scratchFolder() + u"/strings-"_s +
                             QString::number(&c - cases) + u".json"_s;
        if (c.content) {
            // Leaving this block closes the file and flushes its bytes, which has to happen before
            // loadTable opens the same path.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.content);
        }
        const Table table = ProjectionLanguage::loadTable(path);
        EXPECT_EQ(table.isEmpty(), !c.loads);
        EXPECT_EQ(translated(u"结束投屏"_s, table), c.loads ? u"End Casting"_s : u"结束投屏"_s);
        EXPECT_EQ(translated(u"3 秒"_s, table), c.loads ? u"3 s"_s : u"3 秒"_s);
    }
}

TEST(ProjectionLanguage, ShippedTableIsConsistentAndUsedWhenEnglishIsChosen) {
    const auto path = Resources::file(u"strings-en.json"_s);
    ASSERT_TRUE(path) << "no strings-en.json under VISTREL_RESOURCES="
                      << qEnvironmentVariable("VISTREL_RESOURCES").toStdString();
    const Table table = ProjectionLanguage::loadTable(*path);
    ASSERT_FALSE(table.isEmpty()) << path->toStdString() << " is not a JSON object of texts";

    // English values: same placeholders as their key, no full-width punctuation; a placeholder
    // key must start its numbering at {1}, or it never becomes a phrase.
    static const QRegularExpression fullWidth(u"[\\x{3000}-\\x{303F}\\x{FF00}-\\x{FFEF}]"_s);
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QStringList placeholders = placeholdersOf(it.key());
        EXPECT_EQ(placeholders, placeholdersOf(it.value())) << it.key().toStdString();
        EXPECT_TRUE(placeholders.isEmpty() || placeholders.contains(u"{1}"_s))
            << it.key().toStdString();
        EXPECT_FALSE(it.value().trimmed().isEmpty()) << it.key().toStdString();
        EXPECT_FALSE(fullWidth.match(it.value()).hasMatch()) << it.value().toStdString();
    }

    // localized() is given only the text, so the language has to be set through the stored choice
    // before it is called. The assertion after this stops the test early if the choice isn't
    // picked up, instead of failing every case below.
    Settings::setText(u"ProjectionLanguage"_s, u"en"_s);
    ASSERT_TRUE(ProjectionLanguage::isEnglish());
    struct Case {
        QString text;
        QString expected;
    };
    // Text from the system after " · ", such as "No space left on device", passes through
    // unchanged, but a Chinese reason in the same place must come out in English as well. Counts
    // and times like 2/4 and 01:59 are carried over as they are.
    const Case cases[] = {
        {u"结束投屏"_s, u"End Casting"_s},
        {u"投屏中断，正在重连（2/4）…"_s, u"Casting interrupted, reconnecting (2/4)…"_s},
        {u"投屏组件未能启动"_s, u"The casting component didn't start"_s},
        {u"投屏组件未能启动 · Aborted"_s, u"The casting component didn't start · Aborted"_s},
        {u"录制失败 · No space left on device"_s, u"Recording failed · No space left on device"_s},
        {u"录制失败 · 还没有可保存的画面"_s,
         u"Recording failed · There's no picture to save yet"_s},
        {u"scrcpy 退出 · ERROR: no device\nPress Enter"_s,
         u"scrcpy exited · ERROR: no device\nPress Enter"_s},
        {u"第 3 步，共 4 步"_s, u"Step 3 of 4"_s},
        {u"等待手机扫码 · 01:59"_s, u"Waiting for the phone to scan · 01:59"_s},
        {u"无法打开视频解码器 · -12906"_s, u"Can't open the video decoder · -12906"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localized(c.text), c.expected) << c.text.toStdString();
    }
}
