/*
 * Checks how texts written for the Mac are reworded on other platforms; on macOS the tests are
 * compiled out. One test pins exact pairs of input and result, the other sends the whole phrase
 * table through the same call in both languages and looks for leftover Mac words. For English the
 * text is translated first and reworded second, because the table's keys hold the original wording
 * and a reworded key would no longer be found.
 */
#include "services/PlatformWords.h"
#include "platform/Resources.h"
#include "services/ProjectionLanguage.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

#ifndef Q_OS_MACOS

TEST(PlatformWords, TheComputerIsNamedForWhatItIsInBothLanguages) {
    struct Case {
        QString text;
        bool english;
        QString shown;
    };
    // The spaces around a swapped word belong to the swap: "这台 Mac 连" closes up to "这台电脑连" in
    // Chinese, while English keeps its spaces. In the product name the word is dropped together
    // with the space before it.
    const Case cases[] = {
        {u"Qorvi眼镜投屏 Mac"_s, false, u"Qorvi眼镜投屏"_s},
        {u"退出「Qorvi眼镜投屏 Mac」"_s, false, u"退出「Qorvi眼镜投屏」"_s},
        {u"Mac 无法启动投屏连接。请关闭并重新打开投屏 App。"_s, false,
         u"电脑无法启动投屏连接。请关闭并重新打开投屏 App。"_s},
        {u"眼镜接到安卓手机，手机与这台 Mac 连同一 Wi-Fi。"_s, false,
         u"眼镜接到安卓手机，手机与这台电脑连同一 Wi-Fi。"_s},
        {u"无法在 Mac 播放眼镜声音"_s, false, u"无法在电脑上播放眼镜声音"_s},
        {u"将手机上的投屏码对准 MacBook 摄像头"_s, false, u"将手机上的投屏码对准电脑摄像头"_s},
        {u"在访达中显示最近的截图或录制"_s, false, u"在文件管理器中显示最近的截图或录制"_s},
        {u"切换全屏（Control + Command + F）"_s, false, u"切换全屏（F11）"_s},
        {u"About Qorvi Glasses Cast for Mac"_s, true, u"About Qorvi Glasses Cast"_s},
        {u"Keep the phone and the Mac on the same Wi-Fi"_s, true,
         u"Keep the phone and the computer on the same Wi-Fi"_s},
        {u"Hold the cast code on the phone up to the MacBook camera"_s, true,
         u"Hold the cast code on the phone up to the computer camera"_s},
        {u"Show report.png in Finder"_s, true, u"Show report.png in the file manager"_s},
        {u"Toggle full screen (Control + Command + F)"_s, true, u"Toggle full screen (F11)"_s},
        {u" · ⌃⌘F 退出全屏"_s, false, u" · F11 退出全屏"_s},
        {u" · ⌃⌘F exit full screen"_s, true, u" · F11 exit full screen"_s},
        // A word that begins a text, a sentence or a part after " · " keeps its capital.
        {u"MacBook"_s, true, u"Computer"_s},
        {u"Finder shows it. Mac sound is off"_s, true,
         u"The file manager shows it. Computer sound is off"_s},
        {u"Recording\nMac camera · Mac sound"_s, true,
         u"Recording\nComputer camera · Computer sound"_s},
        // Words that merely contain the letters are left alone.
        {u"Machine learning on a Macintosh-free desk"_s, true,
         u"Machine learning on a Macintosh-free desk"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlatformWords::apply(c.text, c.english).toStdString(), c.shown.toStdString());
    }
}

// Every text of the phrase table, shown in Chinese or in English, names this computer only.
TEST(PlatformWords, NoShownTextNamesTheMacOrItsFinder) {
    const auto path = Resources::file(u"strings-en.json"_s);
    ASSERT_TRUE(path);
    const ProjectionLanguage::Table table = ProjectionLanguage::loadTable(*path);
    // With an empty table the loop below would pass without checking anything.
    ASSERT_FALSE(table.isEmpty());
    const auto phrases = ProjectionLanguage::compilePhrases(table);
    for (auto it = table.begin(); it != table.end(); ++it) {
        const QString chinese = PlatformWords::apply(it.key(), false);
        const QString english =
            PlatformWords::apply(ProjectionLanguage::translate(it.key(), table, phrases), true);
        for (const QString& shown : {chinese, english}) {
            // MacBook needs its own entry: the B that follows keeps the search for Mac from
            // counting it as a whole word.
            for (const QString& word :
                 {u"Mac"_s, u"MacBook"_s, u"访达"_s, u"Finder"_s, u"Command"_s}) {
                // Without the Unicode option \w covers ASCII letters, digits and the underscore
                // only. A Chinese character right after "Mac" therefore ends the word, and the
                // text is reported.
                static const QRegularExpression letters(u"\\w"_s);
                const qsizetype at = shown.indexOf(word);
                // A whole word only: "Machine" is not the Mac.
                const bool whole =
                    at >= 0 && (at + word.size() == shown.size() ||
                                !letters.match(shown.mid(at + word.size(), 1)).hasMatch());
                EXPECT_FALSE(whole) << shown.toStdString();
            }
        }
    }
}

#endif
