/*
 * Tests two behaviours that need a real window: the focus ring of the buttons and scrolling a
 * document to a widget. The ring test sends key presses, then compares single pixels of the
 * grabbed button with palette colours. The scroll test places a widget below the visible part and
 * waits until it has come into view. Both wait for their window first, as focus and layout depend
 * on it.
 */
#include "UiTest.h"

#include "ui/ProjectionContentButton.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionScrollDocument.h"
#include "ui/ProjectionSecondaryButton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

class FocusRing : public UiTest {};
class ScrollDocument : public UiTest {};

// Renders the widget afresh on each call. The point counts image pixels, which match widget
// coordinates at a device pixel ratio of 1.
QColor pixel(QWidget& widget, QPoint at) {
    return widget.grab().toImage().pixelColor(at);
}

} // namespace

// Tab moves focus between the kit's buttons; the focused one shows a ring in the accent, with a
// line of the surface colour inside it so that it shows on the accent-filled button too.
TEST_F(FocusRing, KeyboardFocusIsDrawnOnEveryKindOfButtonAndAClickDrawsNothing) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* primary = new ProjectionPrimaryButton(QStringLiteral("显示电脑投屏码"), "qrcode");
    auto* secondary = new ProjectionSecondaryButton(QStringLiteral("导入投屏码截图…"), "photo");
    auto* plain = new ProjectionContentButton(QStringLiteral("其他连接方式"));
    plain->setHorizontalPadding(8);
    const std::vector<ProjectionContentButton*> buttons = {primary, secondary, plain};
    // Tab follows the order in which the buttons join the window, so the loop below can step
    // through them in this same order.
    for (ProjectionContentButton* button : buttons) {
        button->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(button);
    }
    window.show();
    window.activateWindow();
    // hasFocus is true only in the active window, so nothing below would hold without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    const QColor accent = ProjectionPalette::color(ProjectionPalette::Name::brand, &window);
    const QColor surface = ProjectionPalette::color(ProjectionPalette::Name::surface, &window);
    primary->setFocus(Qt::MouseFocusReason);
    for (ProjectionContentButton* button : buttons) {
        SCOPED_TRACE(button->text().toStdString());
        // The ring is probed at the middle of the top edge: y = 1 falls in the accent line and y =
        // 3 in the surface line inside it.
        const QPoint edge(button->width() / 2, 1);
        const QPoint inside(button->width() / 2, 3);
        // Focus is still on the previous button here, so one Tab brings it to this one.
        if (button != primary) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        ASSERT_TRUE(button->hasFocus());
        if (button == primary) {
            // Focus from a click: no ring until the keyboard moves it here.
            EXPECT_FALSE(button->showsFocusRing());
            EXPECT_FALSE(sameColor(pixel(*button, inside), surface));
            // Backtab leaves the first button and wraps round to the last; Tab wraps forward
            // again, so the same button now has its focus from the keyboard.
            QTest::keyClick(button, Qt::Key_Backtab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_TRUE(button->hasFocus());
        }
        EXPECT_TRUE(button->showsFocusRing());
        EXPECT_TRUE(sameColor(pixel(*button, edge), accent));
        EXPECT_TRUE(sameColor(pixel(*button, inside), surface));
    }
    // Wraps from the last button to the first, which must take the ring off the last one.
    QTest::keyClick(plain, Qt::Key_Tab);
    EXPECT_FALSE(plain->showsFocusRing());
    EXPECT_FALSE(sameColor(pixel(*plain, {plain->width() / 2, 1}), accent));
}

TEST_F(ScrollDocument, RevealScrollsTheDocumentToAWidget) {
    auto* document = new ProjectionScrollDocument;
    std::unique_ptr<QScrollArea> area(document->makeScrollArea());
    area->resize(300, 200);
    auto* filler = new QWidget;
    // At 900 pixels the filler is far taller than the 200-pixel area, so the target starts out of
    // view.
    filler->setMinimumHeight(900);
    document->add(filler);
    auto* target = new QWidget;
    target->setFixedSize(100, 40);
    document->add(target);
    area->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(area.get()));
    // Holds only when the whole target, mapped to viewport coordinates, lies inside the viewport.
    const auto shows = [&] {
        const QRect place(target->mapTo(area->viewport(), QPoint(0, 0)), target->size());
        return area->viewport()->rect().contains(place);
    };
    ASSERT_FALSE(shows());
    ProjectionScrollDocument::reveal(target);
    // Polls for up to five seconds, so the scroll need not be finished when reveal returns.
    EXPECT_TRUE(QTest::qWaitFor(shows, 5000));
}
