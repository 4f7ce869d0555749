/*
 * Tests the smaller parts of the interface kit: symbols, fonts, brand mark, card, hero and pill
 * tag. Pictures are checked by their pixels, layouts by the geometry they give at several window
 * widths, and the tag by the name it offers to screen readers. The font and brand mark tests
 * depend on files in the fixture's resource folder, and one of them moves a file away for a while.
 * Layout tests force the layout to run after each resize, since no event loop is running.
 */
#include "UiTest.h"

#include "ui/ProjectionBrandMark.h"
#include "ui/ProjectionCard.h"
#include "ui/ProjectionHero.h"
#include "ui/ProjectionPillTag.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionScene.h"
#include "ui/ProjectionSymbol.h"
#include "ui/ProjectionTypography.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QVBoxLayout>

namespace {

using UiKit = UiTest;

// Only the Window colour differs between the two palettes, so a widget has to tell dark from light
// by that colour.
QPalette appearance(bool dark) {
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(236, 236, 236));
    return palette;
}

TEST_F(UiKit, SymbolsOfTheWindowsAreDistinctTintedPictures) {
    const QStringList names{
        "play.rectangle", "link",          "stop.fill",    "qrcode", "camera.viewfinder",
        "photo",          "chevron.right", "chevron.down", "globe",  "laptopcomputer",
        "arrow.clockwise"};
    const QColor tint(200, 40, 90);
    QList<QImage> pictures;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const ProjectionSymbol symbol(name);
        ASSERT_FALSE(symbol.isNull());
        EXPECT_EQ(symbol.name(), name);
        // A size of 24 at a pixel ratio of 2 gives a picture of 48 by 48 real pixels.
        const QImage image = symbol.pixmap(24, tint, 2).toImage();
        EXPECT_EQ(image.size(), QSize(48, 48));
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared with the tint, as the colour of
                // half-transparent edge pixels can be off through rounding.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), tint.rgb());
                }
            }
        }
        // Rules out a blank picture, which would pass the tint check without comparing a single
        // pixel.
        EXPECT_GT(opaque, 20);
        // QImage compares by content, so two names that draw the same symbol fail here.
        EXPECT_FALSE(pictures.contains(image));
        pictures.append(image);
    }
    // A name must match in full: "qrcode.fill" is unknown although "qrcode" exists. An unknown
    // symbol still gives a pixmap, but a wholly transparent one.
    for (const char* unknown : {"", "wifi", "qrcode.fill"}) {
        const ProjectionSymbol symbol{QString::fromLatin1(unknown)};
        EXPECT_TRUE(symbol.isNull()) << unknown;
        const QImage image = symbol.pixmap(16, tint, 1).toImage();
        EXPECT_EQ(image, [&] {
            QImage clear(image.size(), image.format());
            clear.fill(Qt::transparent);
            return clear;
        }());
    }
}

TEST_F(UiKit, FontsUseTheRegisteredBrandFaceOrTheSystemFaceWithCjkFallback) {
    // The family expected below comes from this file, so without it the test is skipped rather
    // than failed.
    if (!QFile::exists(resourceFolder() + "/fonts/HarmonyOS_Sans_SC_Regular.ttf")) {
        GTEST_SKIP() << "DejaVu Serif (fonts-dejavu-core) is not installed";
    }
    ASSERT_EQ(ProjectionTypography::brandFamily(false), QStringLiteral("DejaVu Serif"));
    // There is no bold brand face here, which is why the bold font below must fall back to the
    // system family.
    EXPECT_FALSE(ProjectionTypography::brandFamily(true).has_value());

    const QFont regular = ProjectionTypography::font(13, false);
    // QFontInfo reports the font that was really found, while QFont::family only repeats the name
    // asked for.
    EXPECT_EQ(QFontInfo(regular).family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(regular.pixelSize(), 13);
    EXPECT_EQ(regular.weight(), QFont::Normal);

    const QFont bold = ProjectionTypography::font(20, true);
    EXPECT_EQ(bold.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(bold.weight(), QFont::DemiBold);
    EXPECT_EQ(bold.pixelSize(), 20);

    for (const QFont& font : {regular, bold}) {
        const QStringList families = font.families();
        // One family that can write simplified Chinese is enough, wherever it stands in the list.
        EXPECT_TRUE(std::any_of(families.begin(), families.end(), [](const QString& family) {
            return QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese);
        })) << families.join(", ").toStdString();
    }
}

TEST_F(UiKit, BrandMarkFollowsTheAppearanceAndIsEmptyWithoutItsPicture) {
    QWidget host;
    auto* mark = new ProjectionBrandMark(&host);
    // Dark comes back at the end to show that the mark changes its picture in both directions.
    const std::pair<bool, QColor> cases[] = {{true, Qt::red}, {false, Qt::blue}, {true, Qt::red}};
    for (const auto& [dark, color] : cases) {
        host.setPalette(appearance(dark));
        ASSERT_FALSE(mark->picture().isNull());
        EXPECT_EQ(mark->picture().toImage().pixelColor(0, 0), color) << dark;
        EXPECT_EQ(mark->sizeHint(), QSize(20, 10)); // drawn at twice its size
    }

    // The light picture is the one used on a dark appearance, so taking it away leaves a mark with
    // a dark palette nothing to draw.
    const QString light = resourceFolder() + "/onboarding/tavik-light.png";
    ASSERT_TRUE(QFile::rename(light, light + ".away"));
    ProjectionBrandMark missing(nullptr);
    missing.setPalette(appearance(true));
    // These two checks are EXPECTs so that a failure still lets the test go on and put the file
    // back.
    EXPECT_TRUE(missing.picture().isNull());
    EXPECT_EQ(missing.sizeHint(), QSize(0, 0));
    ASSERT_TRUE(QFile::rename(light + ".away", light));
}

TEST_F(UiKit, CentredCardKeepsItsMaximumWidth) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    ProjectionCard* card = ProjectionCard::addCentred(layout, 400);
    card->column(10)->addWidget(new ProjectionPrimaryButton(QStringLiteral("显示电脑投屏码")));
    host.show();
    for (const int width : {800, 600, 300}) {
        host.resize(width, 300);
        // Lays the card out at once instead of waiting for a posted layout request.
        layout->activate();
        // The card is 400 wide in windows of 800 and 600, and fills the window at 300.
        const int expected = std::min(width, 400);
        EXPECT_EQ(card->width(), expected) << width;
        // QRect::center rounds down: a 400-wide card at x = 200 in an 800-wide window ends at 599,
        // so its centre is 399 and not 400.
        EXPECT_NEAR(card->geometry().center().x(), width / 2, 1) << width;
    }
}

TEST_F(UiKit, HeroPutsThePictureBesideTheTextWhenWideAndAboveWhenNarrow) {
    QWidget host;
    auto* hero = new ProjectionHero(
        QStringLiteral("MacBook"), QStringLiteral("laptopcomputer"), QStringLiteral("眼镜投屏"),
        QStringLiteral("眼镜接到安卓手机，手机与这台 Mac 连同一 Wi-Fi。"), &host);
    auto* button = new ProjectionPrimaryButton(QStringLiteral("显示电脑投屏码"), "qrcode");
    hero->addAction(button);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(hero);
    layout->addStretch(1);
    host.show();
    for (const int width : {620, 430, 700}) {
        SCOPED_TRACE(width);
        host.resize(width, 900);
        // Switching the arrangement asks the window for a new layout pass.
        for (int pass = 0; pass < 2; ++pass) {
            // The first pass gives the hero its new width, which may switch the arrangement; the
            // second settles the layout that this switch asked for.
            layout->activate();
            // Delivers the layout requests posted so far, as no event loop runs here to do it.
            QCoreApplication::sendPostedEvents();
        }
        const QRect picture = hero->picture()->geometry();
        const QRect text = hero->textColumn()->geometry();
        EXPECT_EQ(hero->isWide(), width >= ProjectionHero::wideWidth);
        // Side by side means that the picture ends left of the text and that the text starts above
        // the picture's lower edge, so the text has not slipped underneath.
        if (hero->isWide()) {
            EXPECT_LT(picture.right(), text.left());
            EXPECT_LT(text.top(), picture.bottom());
        } else {
            EXPECT_LT(picture.bottom(), text.top());
            EXPECT_GT(picture.width(), width / 2);
        }
        EXPECT_TRUE(hero->rect().contains(text));
        EXPECT_TRUE(
            QRect(QPoint(), text.size()).contains(button->geometry())); // a child of the column
    }
}

} // namespace

// A tag's text is painted, so its accessible name is the only way a screen reader reads it.
TEST_F(UiKit, PillTagIsNamedByItsTextAlsoAfterAChange) {
    ProjectionPillTag tag(QStringLiteral("v1.2.3 · For Qorvi AI glasses with a display"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&tag);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), tag.text());
    // The interface fetched earlier is used again, so the name must be read from the tag each time
    // and not kept from the first query.
    tag.setText(QStringLiteral("v1.2.4"));
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("v1.2.4"));
}
