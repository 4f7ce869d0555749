#pragma once

#include <QImage>
#include <QString>

// Where screenshots and recordings go and how a screenshot is written. Any thread.
namespace PreviewCapture {

// A new, empty file in Pictures (or Movies for video)/"Qorvi眼镜", named
// "Tavik-<name>-yyyyMMdd-HHmmss-SSS" with ".png" or ".mp4"; a counter ("-2", "-3", …) follows the
// time stamp when that name is taken. Throws CaptureError when the folder or file cannot be made.
QString destination(bool video, const QString& name);

// Writes `image` to `path` as an 8-bit RGBA sRGB PNG, atomically. Throws CaptureError.
void save(const QImage& image, const QString& path);

} // namespace PreviewCapture
