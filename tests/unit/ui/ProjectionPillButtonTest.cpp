/*
 * Checks the colours that the three pill button styles choose for title, fill and outline. Each
 * case builds a new button with a light or dark palette, puts it in a state and compares the look
 * it reports with a table, so nothing has to be shown or painted. The press is set directly and
 * the hover comes from an event sent by hand, which keeps the real mouse pointer out of the
 * result.
 */
#include "UiTest.h"

#include "ui/ProjectionDangerButton.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionSecondaryButton.h"

#include <QApplication>
#include <QEnterEvent>
#include <memory>

namespace {

using Style = ProjectionPillButton::ButtonStyle;

class PillButton : public UiTest {
protected:
    // Returns a button that the caller owns. The appearance is set only through the palette's
    // Window colour.
    static std::unique_ptr<ProjectionPillButton> make(Style style, bool dark) {
        std::unique_ptr<ProjectionPillButton> button;
        const QString title = QStringLiteral("显示电脑投屏码");
        // A style without a case here would leave the pointer null when the palette is set below,
        // so a new style needs its own case.
        switch (style) {
        case Style::primary:
            button = std::make_unique<ProjectionPrimaryButton>(title, "qrcode");
            break;
        case Style::secondary:
            button = std::make_unique<ProjectionSecondaryButton>(title, "photo");
            break;
        case Style::danger:
            button = std::make_unique<ProjectionDangerButton>(title, "stop.fill");
            break;
        }
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(236, 236, 236));
        button->setPalette(palette);
        return button;
    }

    // Sends the enter event straight to the widget and has it handled before returning, so the
    // hover state can be read right after.
    static void hover(QWidget& widget) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&widget, &enter);
    }
};

TEST_F(PillButton, TitleColourFollowsStyleAppearanceAndEnabledState) {
    struct Case {
        Style style;
        bool dark;
        QColor enabled;
        QColor disabled;
    };
    // The disabled title depends on the appearance alone: the three styles share one colour for
    // light and one for dark.
    const QColor disabledLight = rgb(0.58, 0.64, 0.72);
    const QColor disabledDark = rgb(0.43, 0.48, 0.55);
    const Case cases[] = {
        {Style::primary, false, rgb(0, 0.075, 0.129), disabledLight},
        {Style::primary, true, rgb(0, 0.075, 0.129), disabledDark},
        {Style::secondary, false, rgb(0, 0, 0), disabledLight},
        {Style::secondary, true, rgb(1, 1, 1), disabledDark},
        {Style::danger, false, rgb(0.706, 0.137, 0.094), disabledLight},
        {Style::danger, true, rgb(1, 0.62, 0.58), disabledDark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.style));
        SCOPED_TRACE(c.dark ? "dark" : "light");
        const auto button = make(c.style, c.dark);
        EXPECT_EQ(button->buttonStyle(), c.style);
        EXPECT_GE(button->sizeHint().height(), 40);
        EXPECT_TRUE(sameColor(button->look().title, c.enabled));
        button->setEnabled(false);
        EXPECT_TRUE(sameColor(button->look().title, c.disabled));
        // Enabling the button again must bring the first colour back, so the look has to follow
        // the current state.
        button->setEnabled(true);
        EXPECT_TRUE(sameColor(button->look().title, c.enabled));
    }
}

TEST_F(PillButton, FillAndOutlineFollowPressAndHover) {
    struct Case {
        Style style;
        bool dark;
        bool enabled;
        bool pressed;
        bool hovered;
        QColor fill;
        QColor outline; // invalid: none
    };
    const QColor brand = rgb(0, 0.588, 1);
    const QColor border = rgb(0.894, 0.906, 0.925);
    // Press wins over hover: the primary button that is both has the pressed opacity 0.78, not the
    // hover's 0.88. A disabled button ignores hover, so the disabled danger button keeps its plain
    // fill. The hovered secondary fill lies 30% of the way from the normal fill to the border,
    // which makes its red 0.941 + 0.3 * (0.894 - 0.941) = 0.927.
    const Case cases[] = {
        {Style::primary, false, true, false, false, brand, {}},
        {Style::primary, false, true, true, true, rgb(0, 0.588, 1, 0.78), {}},
        {Style::primary, false, true, false, true, rgb(0, 0.588, 1, 0.88), {}},
        {Style::primary, true, false, false, true, rgb(1 / 3.0, 1 / 3.0, 1 / 3.0), {}},
        {Style::secondary, false, true, false, false, rgb(0.941, 0.949, 0.961), border},
        {Style::secondary, false, true, true, false, border, border},
        {Style::secondary, false, true, false, true,
         rgb(0.941 + 0.3 * (0.894 - 0.941), 0.949 + 0.3 * (0.906 - 0.949),
             0.961 + 0.3 * (0.925 - 0.961)),
         border},
        {Style::danger, true, true, false, false, rgb(0.169, 0.055, 0.078),
         rgb(0.925, 0.329, 0.2, 0.55)},
        {Style::danger, false, true, false, true, rgb(0.969, 0.722, 0.69, 0.35),
         rgb(0.969, 0.722, 0.69)},
        {Style::danger, false, false, false, true, rgb(1, 0.925, 0.914), rgb(0.969, 0.722, 0.69)},
        {Style::danger, false, true, true, false, rgb(1, 0.925, 0.914, 0.75),
         rgb(0.969, 0.722, 0.69)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << int(c.style) << " dark " << c.dark << " enabled " << c.enabled
                     << " pressed " << c.pressed << " hovered " << c.hovered);
        const auto button = make(c.style, c.dark);
        button->setEnabled(c.enabled);
        // Sets the pressed state without a click, so no click handler runs.
        button->setDown(c.pressed);
        if (c.hovered) {
            hover(*button);
        }
        // Holds for disabled buttons too: they still record the hover, and only their look leaves
        // it out.
        EXPECT_EQ(button->hovered(), c.hovered);
        const auto look = button->look();
        EXPECT_TRUE(sameColor(look.fill, c.fill));
        // Whether there is an outline at all is compared first; its colour counts only where one
        // is expected, as an invalid colour has none to compare.
        EXPECT_EQ(look.outline.isValid(), c.outline.isValid());
        if (c.outline.isValid()) {
            EXPECT_TRUE(sameColor(look.outline, c.outline));
        }
    }
}

} // namespace
