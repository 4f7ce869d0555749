/*
 * Fills a scratch resource folder once per process and points the program at it through an
 * environment variable before any test of the fixture runs. The colour helpers then let tests
 * compare a drawn colour with an expected one while allowing for rounding to 8 bits.
 */
#include "UiTest.h"

#include "platform/Settings.h"
#include "support/TestSupport.h"
#include "ui/ProjectionTypography.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <cmath>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A fatal assertion returns from the current function only and needs a void one, so a failed
    // open skips the write here while prepare() carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

void prepare() {
    const QString folder = UiTest::resourceFolder();
    QDir().mkpath(folder + "/fonts");
    QDir().mkpath(folder + "/onboarding");
    writeFile(folder + "/strings-en.json",
              QStringLiteral(R"({"正在连接手机…": "Connecting to the phone…"})").toUtf8());
    QFile::copy(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"),
                folder + "/fonts/HarmonyOS_Sans_SC_Regular.ttf");
    for (const auto& [name, color] :
         {std::pair{"tavik-light.png", Qt::red}, std::pair{"tavik-dark.png", Qt::blue}}) {
        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(color);
        image.save(folder + "/onboarding/" + name);
    }
    qputenv("VISTREL_RESOURCES", folder.toUtf8());
    Settings::setText(QStringLiteral("ProjectionLanguage"), QStringLiteral("en"));
    ProjectionTypography::registerFonts();
}

} // namespace

void UiTest::SetUpTestSuite() {
    // The function-local static runs prepare() once, however many suites call this; the comma
    // expression only gives the void call a value to store.
    static const bool prepared = (prepare(), true);
    (void)prepared;
}

QString UiTest::resourceFolder() {
    return TestSupport::scratchFolder() + "/resources";
}

QColor rgb(double red, double green, double blue, double alpha) {
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected) {
    // One 8-bit step is tolerated, and the extra 0.01 absorbs float error: 0.5 against 128/255
    // differs by half a step and passes, two steps fail.
    const auto near = [](float a, float b) { return std::abs(a - b) * 255 <= 1.01f; };
    if (actual.isValid() && near(actual.redF(), expected.redF()) &&
        near(actual.greenF(), expected.greenF()) && near(actual.blueF(), expected.blueF()) &&
        near(actual.alphaF(), expected.alphaF())) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << actual.name(QColor::HexArgb).toStdString() << ", expected "
           << expected.name(QColor::HexArgb).toStdString();
}
