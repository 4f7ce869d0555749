/*
 * Tests the badge that shows a status text with a coloured dot. The tone comes either from the
 * caller or from words in the text, and it then selects the colours for the light or dark
 * appearance. The tests follow that path from setStatus through the tone to the colour table and
 * the painted pixels, and also cover hiding, translation and layout. One badge inside a host
 * widget serves each test, and the host's palette decides its appearance.
 */
#include "UiTest.h"

#include "services/ProjectionLanguage.h"
#include "ui/ProjectionStatusBadge.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>
#include <optional>

namespace {

using Tone = ProjectionStatusBadge::Tone;

// Only the Window colour is set, and the badge has to read light or dark from it.
QPalette appearance(bool dark) {
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(236, 236, 236));
    return palette;
}

// The host must be declared before the badge, which is built with it as parent. The host also owns
// the badge and deletes it, so the plain pointer needs no cleanup.
class StatusBadge : public UiTest {
protected:
    QWidget host;
    ProjectionStatusBadge* badge = new ProjectionStatusBadge(QString(), Tone::info, &host);
    // Looks the label up by its type, so this relies on the badge having a QLabel among its
    // children.
    QLabel* label() const { return badge->findChild<QLabel*>(); }
};

TEST_F(StatusBadge, ResolvesTheToneFromTheWordsUnlessOneIsGiven) {
    struct Case {
        const char* text;
        std::optional<Tone> given;
        Tone expected;
    };
    // Where words of several tones meet, the more serious one wins: "已连接" alone gives success, but
    // with "中断" it is danger and with "稍后重试" a warning. A polite "请" or a bare "确认" is not enough
    // for a warning and stays info. In the last cases a given tone overrides the words, so even
    // "连接失败" can be shown as success.
    const Case cases[] = {
        {"投屏码已过期，请刷新投屏码。", {}, Tone::danger}, // failure words before "请…确认"
        {"请在眼镜上确认 USB 调试授权，再重新连接。", {}, Tone::warning},
        {"正在连接手机…", {}, Tone::info},
        {"", {}, Tone::neutral},
        {"无法启动 adb", {}, Tone::danger},
        {"眼镜已连接，但投屏中断", {}, Tone::danger},
        {"请在手机上允许连接", {}, Tone::warning},
        {"已连接，稍后重试", {}, Tone::warning},
        {"请稍候", {}, Tone::info},
        {"确认后继续", {}, Tone::info},
        {"正在投放到眼镜", {}, Tone::success},
        {"投屏已结束", {}, Tone::neutral},
        {"预览窗口已关闭", {}, Tone::neutral},
        {"眼镜已连接，正在出画…", {}, Tone::success},
        {"眼镜已连接，正在出画…", Tone::info, Tone::info},
        {"连接失败", Tone::success, Tone::success},
        {"正在连接手机…", Tone::neutral, Tone::neutral},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        badge->setStatus(text, c.given);
        EXPECT_EQ(badge->currentTone(), c.expected) << c.text;
        // With a given tone, the expected value says nothing about the words, so inference is
        // checked only without one.
        if (!c.given) {
            EXPECT_EQ(ProjectionStatusBadge::inferTone(text), c.expected) << c.text;
        }
    }
}

TEST_F(StatusBadge, BlankTextHidesTheBadgeAndTextShowsItAgain) {
    EXPECT_TRUE(badge->isHidden()); // created empty
    // Text made of spaces, tabs or line breaks counts as blank, yet currentText must return it
    // unchanged.
    const std::pair<const char*, bool> steps[] = {
        {"正在连接手机…", false}, {"   ", true}, {"连接失败", false},
        {" \n\t ", true},         {"x", false},
    };
    for (const auto& [text, hidden] : steps) {
        badge->setStatus(QString::fromUtf8(text));
        // isHidden tells the badge's own state; isVisible would be false throughout, because the
        // host is never shown here.
        EXPECT_EQ(badge->isHidden(), hidden) << '"' << text << '"';
        EXPECT_EQ(badge->currentText(), QString::fromUtf8(text));
    }
}

// The badge is named by what it shows, as screen readers read it, also after each change.
TEST_F(StatusBadge, LabelAndAccessibleNameShowTheTranslationWhileCurrentTextKeepsTheSource) {
    // The expected translation is English, so the cases make sense only in that language.
    ASSERT_TRUE(ProjectionLanguage::isEnglish());
    // A text without a translation is shown as it stands.
    const std::pair<const char*, const char*> cases[] = {
        {"正在连接手机…", "Connecting to the phone…"},
        {"这句不在表里", "这句不在表里"},
    };
    for (const auto& [source, shown] : cases) {
        badge->setStatus(QString::fromUtf8(source));
        EXPECT_EQ(label()->text(), QString::fromUtf8(shown));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(badge)->text(QAccessible::Name),
                  QString::fromUtf8(shown));
        EXPECT_EQ(badge->currentText(), QString::fromUtf8(source));
    }
    // The tone comes from the untranslated words.
    EXPECT_EQ(badge->currentTone(), Tone::info);
}

TEST_F(StatusBadge, ColourTableForLightAndDark) {
    struct Case {
        Tone tone;
        bool dark;
        QColor background, text, dot, border;
    };
    // Info and danger keep the same dot in light and dark, while their background, text and border
    // change.
    const Case cases[] = {
        {Tone::info, false, rgb(0.839, 0.949, 1), rgb(0, 0.345, 0.6), rgb(0, 0.588, 1),
         rgb(0.557, 0.808, 0.957)},
        {Tone::info, true, rgb(0.031, 0.133, 0.22), rgb(0.557, 0.808, 0.957), rgb(0, 0.588, 1),
         rgb(0.078, 0.298, 0.478)},
        {Tone::danger, false, rgb(1, 0.91, 0.918), rgb(0.706, 0.137, 0.094), rgb(0.925, 0.329, 0.2),
         rgb(0.969, 0.722, 0.69)},
        {Tone::danger, true, rgb(0.169, 0.055, 0.078), rgb(1, 0.62, 0.58), rgb(0.925, 0.329, 0.2),
         rgb(0.4, 0.125, 0.169)},
        {Tone::warning, true, rgb(0.161, 0.11, 0.035), rgb(0.984, 0.847, 0.404),
         rgb(0.886, 0.565, 0.278), rgb(0.349, 0.231, 0.078)},
        {Tone::success, false, rgb(0.882, 0.98, 0.886), rgb(0.071, 0.4, 0.102),
         rgb(0.345, 0.914, 0.365), rgb(0.671, 0.914, 0.678)},
        // neutral: the palette's alternate surface, secondary text and border
        {Tone::neutral, false, rgb(0.941, 0.949, 0.961), rgb(0.361, 0.384, 0.42),
         rgb(0.361, 0.384, 0.42), rgb(0.894, 0.906, 0.925)},
        {Tone::neutral, true, rgb(0.106, 0.118, 0.149), rgb(0.616, 0.639, 0.682),
         rgb(0.616, 0.639, 0.682), rgb(0.165, 0.18, 0.22)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ProjectionStatusBadge::toneName(c.tone).toStdString() +
                     (c.dark ? " dark" : " light"));
        const auto colors = ProjectionStatusBadge::colors(c.tone, c.dark);
        EXPECT_TRUE(sameColor(colors.background, c.background));
        EXPECT_TRUE(sameColor(colors.text, c.text));
        EXPECT_TRUE(sameColor(colors.dot, c.dot));
        EXPECT_TRUE(sameColor(colors.border, c.border));
    }
}

TEST_F(StatusBadge, PaintsWithTheColoursOfItsCurrentAppearance) {
    badge->setStatus(QStringLiteral("连接失败"));
    badge->setGeometry(0, 0, 320, 34);
    // Light comes twice to show that the badge also returns from dark, with no new setStatus call
    // between.
    for (const bool dark : {false, true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The palette is set on the host and has to reach the badge by inheritance.
        host.setPalette(appearance(dark));
        const auto expected = ProjectionStatusBadge::colors(Tone::danger, dark);
        const QImage image = badge->grab().toImage();
        const int middle = image.height() / 2;
        // Seven pixels from the right edge lies within the 12-pixel margin, so no letter can cover
        // the background there.
        EXPECT_TRUE(sameColor(image.pixelColor(image.width() - 7, middle), expected.background));
        // The dot starts after a margin of 12 and is 7 wide, so x = 15 is its middle.
        EXPECT_TRUE(sameColor(image.pixelColor(15, middle), expected.dot));
        // Read from the palette instead of the picture, since the smoothed edges of letters blend
        // with the background.
        EXPECT_TRUE(sameColor(label()->palette().color(QPalette::WindowText), expected.text));
    }
}

TEST_F(StatusBadge, DotAndLabelGeometry) {
    badge->setStatus(QStringLiteral("正在连接手机…"));
    host.show();
    // Takes the height from the size hint but makes the badge at least 300 wide.
    badge->setGeometry(QRect(QPoint(), badge->sizeHint().expandedTo(QSize(300, 0))));
    badge->layout()->activate();
    const QRect text = label()->geometry();
    // Left margin 12, dot 7 and gap 8 put the text at x = 27.
    EXPECT_EQ(text.left(), 12 + 7 + 8);
    // QRect::right is the last pixel inside, hence the extra 1: in a badge 300 wide the text ends
    // at 287, and 300 - 287 - 1 = 12.
    EXPECT_EQ(badge->width() - text.right() - 1, 12);
    EXPECT_EQ(text.top(), 7);
    EXPECT_EQ(badge->height() - text.bottom() - 1, 7);
}

} // namespace
