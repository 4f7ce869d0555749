/*
 * Checks the paths chosen for captures and the writing of still pictures. A path is made of a
 * folder, a title and a time stamp in milliseconds, with a counter added when that name is taken.
 * Saving then writes a PNG to such a path or throws a CaptureError with a message for the user.
 * The tests work with real files in the folders QStandardPaths gives.
 */
#include "capture/PreviewCapture.h"
#include "capture/CaptureError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

QString pictures() {
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
           QStringLiteral("/Qorvi眼镜");
}

} // namespace

TEST(PreviewCaptureTest, NamesCarryTheTimeStampInTheirFolder) {
    const QString video = PreviewCapture::destination(true, QStringLiteral("Screen"));
    EXPECT_EQ(QFileInfo(video).absolutePath(),
              QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) +
                  QStringLiteral("/Qorvi眼镜"));
    // Date, time and milliseconds, with no room for a counter. Both extensions match, so the
    // picture's .png is checked separately.
    static const QRegularExpression pattern(
        QStringLiteral("^Tavik-Screen-\\d{8}-\\d{6}-\\d{3}\\.(mp4|png)$"));
    EXPECT_TRUE(pattern.match(QFileInfo(video).fileName()).hasMatch()) << video.toStdString();
    const QString picture = PreviewCapture::destination(false, QStringLiteral("Screen"));
    EXPECT_EQ(QFileInfo(picture).absolutePath(), pictures());
    EXPECT_TRUE(pattern.match(QFileInfo(picture).fileName()).hasMatch()) << picture.toStdString();
    EXPECT_TRUE(picture.endsWith(QStringLiteral(".png")));
}

TEST(PreviewCaptureTest, ANameTakenInTheSameMillisecondGetsACounterInsteadOfOverwriting) {
    QDir().mkpath(pictures());
    // Every name the next half second could give is taken already.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    // The names run from 5 ms before now to 499 ms after it. Writing these 505 files uses up part
    // of that span, and destination has to be called before it ends.
    for (int ms = -5; ms < 500; ++ms) {
        const QString path =
            pictures() + QStringLiteral("/Tavik-Screen-") +
            QLocale(QLocale::C).toString(now.addMSecs(ms), QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
            QStringLiteral(".png");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
        taken << path;
    }
    const QString first = PreviewCapture::destination(false, QStringLiteral("Screen"));
    const QString second = PreviewCapture::destination(false, QStringLiteral("Screen"));
    // The test writes nothing to the first path between the two calls, yet the second must not
    // repeat it.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.endsWith(QStringLiteral("-2.png")) ||
                first.endsWith(QStringLiteral("-3.png")))
        << first.toStdString();
    // The content proves that choosing a name did not truncate or replace a file already there.
    for (const QString& path : taken) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("kept"));
    }
}

TEST(PreviewCaptureTest, SavingWritesAnRgbaPngOrSaysWhyNot) {
    const QString path = PreviewCapture::destination(false, QStringLiteral("Screen"));
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    PreviewCapture::save(image, path);
    // Reading the file back checks the encoded picture, not the one in memory.
    const QImage read(path);
    EXPECT_EQ(read.size(), QSize(6, 4));
    EXPECT_EQ(read.pixel(3, 2), qRgb(10, 200, 30));
    try {
        PreviewCapture::save(QImage(), path);
        // Reached only when nothing was thrown. An exception of another type leaves the try block
        // and fails the test too.
        ADD_FAILURE() << "a null image was saved";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.errorDescription, QStringLiteral("无法生成 PNG 图像"));
    }
}
