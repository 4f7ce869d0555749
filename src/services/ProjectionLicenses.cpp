/*
 * Lists the third-party components and reads a licence text from the resources each time it is
 * asked for.
 */
#include "services/ProjectionLicenses.h"

#include "platform/Resources.h"

#include <QFile>

namespace ProjectionLicenses {

// Built on the first call and kept for the process, so references into it stay valid.
const std::vector<Component>& components() {
    static const std::vector<Component> list{
        {QStringLiteral("scrcpy"), QStringLiteral("Apache-2.0"), QStringLiteral("scrcpy.txt")},
        {QStringLiteral("Qt 6"), QStringLiteral("LGPL-3.0"), QStringLiteral("qt.txt")},
        {QStringLiteral("FFmpeg"), QStringLiteral("GPL-2.0+ (built with x264)"),
         QStringLiteral("ffmpeg.txt")},
        {QStringLiteral("x264"), QStringLiteral("GPL-2.0+"), QStringLiteral("x264.txt")},
        {QStringLiteral("OpenSSL"), QStringLiteral("Apache-2.0"), QStringLiteral("openssl.txt")},
        {QStringLiteral("ZXing-cpp"), QStringLiteral("Apache-2.0"),
         QStringLiteral("zxing-cpp.txt")},
        {QStringLiteral("libqrencode"), QStringLiteral("LGPL-2.1+"),
         QStringLiteral("libqrencode.txt")},
        {QStringLiteral("OpenCV"), QStringLiteral("Apache-2.0"), QStringLiteral("opencv.txt")},
    };
    return list;
}

QString text(const Component& component) {
    // The name is appended as it stands and must match the staged file exactly.
    const auto path = Resources::file(QStringLiteral("licenses/") + component.file);
    // An absent path gives an empty file name here; the test below checks the path first, so open
    // is not tried.
    QFile file(path.value_or(QString()));
    if (!path || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace ProjectionLicenses
