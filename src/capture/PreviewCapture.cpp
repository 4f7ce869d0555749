#include "capture/PreviewCapture.h"

#include "capture/CaptureError.h"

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw CaptureError{file.errorString()};
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(rgba)) {
        file.cancelWriting();
        throw CaptureError{writer.errorString()};
    }
    if (!file.commit()) {
        throw CaptureError{file.errorString()};
    }
}

} // namespace PreviewCapture
