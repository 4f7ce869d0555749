#include "capture/PreviewCapture.h"

#include "capture/CaptureError.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>

namespace PreviewCapture {

QString destination(bool video, const QString& name) {
    const QString base = QStandardPaths::writableLocation(video ? QStandardPaths::MoviesLocation
                                                                : QStandardPaths::PicturesLocation);
    const QString folder = base + QStringLiteral("/Qorvi眼镜");
    if (base.isEmpty() || !QDir().mkpath(folder)) {
        throw CaptureError{QStringLiteral("无法创建文件夹 ") + QDir::toNativeSeparators(folder)};
    }
    const QString stamp =
        QLocale(QLocale::C)
            .toString(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString stem = folder + QStringLiteral("/Tavik-") + name + QLatin1Char('-') + stamp;
    const QString extension = video ? QStringLiteral(".mp4") : QStringLiteral(".png");
    // Two captures within one millisecond share the time stamp: the exclusive create decides
    // which one takes the plain name, so neither overwrites the other.
    for (int counter = 1;; ++counter) {
        const QString path =
            stem + (counter == 1 ? QString() : QLatin1Char('-') + QString::number(counter)) +
            extension;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return path;
        }
        if (!file.exists()) {
            throw CaptureError{file.errorString()};
        }
    }
}

void save(const QImage& image, const QString& path) {
    if (image.isNull()) {
        throw CaptureError{QStringLiteral("无法生成 PNG 图像")};
    }
    QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    rgba.setColorSpace(QColorSpace::SRgb);
    // Encoded in memory first: the image writer reports only its own errors, not the file's.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(rgba)) {
        throw CaptureError{QStringLiteral("无法生成 PNG 图像")};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw CaptureError{file.errorString()};
    }
    // The file's buffer reaches the disk only at the flush; a full disk says so there, and
    // commit() would still rename the empty file into place, so the flush is checked first.
    if (file.write(png) != png.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw CaptureError{reason};
    }
    if (!file.commit()) {
        throw CaptureError{file.errorString()};
    }
}

} // namespace PreviewCapture
