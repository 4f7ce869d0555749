// Every Chinese text in the application's sources has an English entry in the phrase table.
//
// The rule: each C++ string literal under src/ holding a CJK character (adjacent literals joined,
// as the compiler joins them) is checked line by line. "%1".."%9" stand for "{1}".."{9}". A line
// is covered when it is a key of the table, or one of a key's fixed pieces between placeholders
// (a text built as "发现新版 v" + version is the key "发现新版 v{1}"), or when the table translates
// it with a sample value put in for each of its "%1" or printf conversions ("%02d").
#include "services/ProjectionLanguage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

namespace {

// Sources whose Chinese texts are never shown through the phrase table.
const QStringList notShownFiles{
    // The words the status badge infers its tone from; matched, not displayed.
    QStringLiteral("src/ui/ProjectionStatusBadge.cpp"),
    // Word swaps applied to texts already shown (the Mac becomes the computer), in both languages.
    QStringLiteral("src/services/PlatformWords.cpp"),
};
// Single texts the same in every language, or handed to other programs.
const QStringList sameInEveryLanguage{
    QStringLiteral("简体中文"),      // the language's own name
    QStringLiteral("Qorvi全彩眼镜"), // a model name the glasses report
    QStringLiteral("/Qorvi眼镜"),    // the captures' folder on disk, named once for every language
};

struct Literal {
    QString text;
    int line;
};

// The string literals of a C++ source, skipping comments and character literals.
std::vector<Literal> literals(const QString& source) {
    std::vector<Literal> found;
    const qsizetype n = source.size();
    qsizetype i = 0;
    int line = 1;
    qsizetype lastEnd = -1;
    const auto at = [&](qsizetype k) { return k < n ? source[k] : QChar(); };
    while (i < n) {
        const QChar c = source[i];
        if (c == QLatin1Char('\n')) {
            ++line;
        }
        if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('/')) {
            i = source.indexOf(QLatin1Char('\n'), i);
            i = i < 0 ? n : i;
            continue;
        }
        if (c == QLatin1Char('/') && at(i + 1) == QLatin1Char('*')) {
            const qsizetype end = source.indexOf(QLatin1String("*/"), i + 2);
            line += static_cast<int>(source.mid(i, end < 0 ? n : end - i).count(QLatin1Char('\n')));
            i = end < 0 ? n : end + 2;
            continue;
        }
        if (c == QLatin1Char('\'')) {
            if (i > 0 && source[i - 1].isLetterOrNumber()) { // a digit separator: 20'000
                ++i;
                continue;
            }
            ++i;
            while (i < n && source[i] != QLatin1Char('\'')) {
                i += source[i] == QLatin1Char('\\') ? 2 : 1;
            }
            ++i;
            continue;
        }
        if (c != QLatin1Char('"')) {
            ++i;
            continue;
        }
        QString text;
        qsizetype j = i + 1;
        if (i > 0 && source[i - 1] == QLatin1Char('R')) { // R"delimiter( ... )delimiter"
            const qsizetype open = source.indexOf(QLatin1Char('('), j);
            const QString close = QLatin1Char(')') + source.mid(j, open - j) + QLatin1Char('"');
            const qsizetype end = source.indexOf(close, open);
            text = source.mid(open + 1, end - open - 1);
            j = end + close.size() - 1;
        } else {
            while (j < n && source[j] != QLatin1Char('"')) {
                if (source[j] == QLatin1Char('\\')) {
                    const QChar escaped = at(j + 1);
                    text += escaped == QLatin1Char('n')   ? QChar(QLatin1Char('\n'))
                            : escaped == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                                                          : escaped;
                    j += 2;
                } else {
                    text += source[j++];
                }
            }
        }
        // Adjacent literals, with only white space between, are one text.
        if (lastEnd >= 0 && !found.empty() &&
            source.mid(lastEnd, i - lastEnd).trimmed().isEmpty()) {
            found.back().text += text;
        } else {
            found.push_back({text, line});
        }
        line += static_cast<int>(source.mid(i, j - i).count(QLatin1Char('\n')));
        lastEnd = j + 1;
        i = j + 1;
    }
    return found;
}

bool hasCjk(const QString& text) {
    static const QRegularExpression cjk(QStringLiteral("[\\x{3400}-\\x{9FFF}\\x{F900}-\\x{FAFF}]"));
    return text.contains(cjk);
}

} // namespace

TEST(PhraseTableCoverageTest, TheExtractionJoinsAdjacentLiteralsAndSkipsComments) {
    const auto found =
        literals(QStringLiteral("// \"注释\"\nint n = 20'000; char q = '\"';\nf(\"甲\"\n  \"乙\", "
                                "R\"x(丙\"丁)x\"); /* \"戊\" */"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].text, QStringLiteral("甲乙"));
    EXPECT_EQ(found[0].line, 3);
    EXPECT_EQ(found[1].text, QStringLiteral("丙\"丁"));
}

TEST(PhraseTableCoverageTest, EveryChineseSourceTextHasAnEnglishEntry) {
    const QString root = QStringLiteral(VISTREL_SOURCE_DIR);
    const auto table =
        ProjectionLanguage::loadTable(root + QStringLiteral("/resources/strings-en.json"));
    ASSERT_FALSE(table.isEmpty());
    static const QRegularExpression placeholder(QStringLiteral("\\{[1-9]\\}"));
    QSet<QString> pieces;
    for (auto it = table.begin(); it != table.end(); ++it) {
        for (const QString& piece : it.key().split(placeholder, Qt::SkipEmptyParts)) {
            pieces.insert(piece);
        }
    }
    static const QRegularExpression argument(QStringLiteral("%([1-9])"));
    static const QRegularExpression conversion(
        QStringLiteral("%([1-9]|[-+ 0#]*[0-9]*(\\.[0-9]+)?[dsiufxXc])"));
    const auto phrases = ProjectionLanguage::compilePhrases(table);
    const auto translates = [&](QString text) {
        text.replace(conversion, QStringLiteral("0"));
        return ProjectionLanguage::translate(text, table, phrases) != text;
    };
    int checked = 0;
    QDirIterator files(root + QStringLiteral("/src"),
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (notShownFiles.contains(relative)) {
            continue;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        for (const Literal& literal : literals(QString::fromUtf8(file.readAll()))) {
            for (QString text : literal.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                if (!hasCjk(text) || sameInEveryLanguage.contains(text)) {
                    continue;
                }
                const bool sampled = translates(text);
                text.replace(argument, QStringLiteral("{\\1}"));
                ++checked;
                EXPECT_TRUE(table.contains(text) || pieces.contains(text) || sampled)
                    << relative.toStdString() << ":" << literal.line
                    << " has no English entry: " << text.toStdString();
            }
        }
    }
    EXPECT_GT(checked, 100); // the walk found the sources
}
