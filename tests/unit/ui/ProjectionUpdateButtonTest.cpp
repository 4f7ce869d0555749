#include "UiTest.h"

#include "ui/ProjectionPalette.h"
#include "ui/ProjectionUpdateButton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>

namespace {

class UpdateButton : public UiTest {};

// The ring's band: the outer 4 pixels of the frame.
constexpr int band = 4;

bool inBand(const QImage& image, int x, int y) {
    return x < band || y < band || x >= image.width() - band || y >= image.height() - band;
}

} // namespace

// The link at the window's foot, with and without its update dot: under keyboard focus the whole
// ring shows on all four sides and no title or dot ink lies under it.
TEST_F(UpdateButton, TheFocusRingIsWholeAndClearOfTheTitle) {
    for (const bool badged : {false, true}) {
        SCOPED_TRACE(badged ? "badged" : "plain");
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* before = new ProjectionUpdateButton;
        before->setText(QStringLiteral("About"));
        auto* button = new ProjectionUpdateButton;
        button->setText(QStringLiteral("Check for Updates"));
        button->setBadged(badged);
        for (auto* each : {before, button}) {
            each->setFocusPolicy(Qt::StrongFocus);
            row->addWidget(each);
        }
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::MouseFocusReason);
        const QImage unfocused = button->grab().toImage();
        const QColor background = unfocused.pixelColor(0, 0);
        for (int y = 0; y < unfocused.height(); ++y) {
            for (int x = 0; x < unfocused.width(); ++x) {
                if (inBand(unfocused, x, y)) {
                    ASSERT_TRUE(sameColor(unfocused.pixelColor(x, y), background))
                        << "ink under the ring at " << x << "," << y;
                }
            }
        }

        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_TRUE(button->showsFocusRing());
        const QImage focused = button->grab().toImage();
        const QColor accent = ProjectionPalette::color(ProjectionPalette::Name::brand, button);
        const int w = focused.width();
        const int h = focused.height();
        for (const QPoint edge :
             {QPoint(w / 2, 1), QPoint(1, h / 2), QPoint(w - 2, h / 2), QPoint(w / 2, h - 2)}) {
            EXPECT_TRUE(sameColor(focused.pixelColor(edge), accent)) << edge.x() << "," << edge.y();
        }
        // The rounded corners reach inside the band; they may only cross empty background.
        int coveredInk = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                coveredInk += focused.pixelColor(x, y) != unfocused.pixelColor(x, y) &&
                              !sameColor(unfocused.pixelColor(x, y), background);
            }
        }
        EXPECT_EQ(coveredInk, 0);
    }
}
