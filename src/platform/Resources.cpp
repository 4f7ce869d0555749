#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Resources {

std::optional<QString> folder() {
    const QString overridden = qEnvironmentVariable("VISTREL_RESOURCES");
    const QString path = !overridden.isEmpty() ? overridden
                                               : QCoreApplication::applicationDirPath() +
                                                     QStringLiteral("/../share/vistrel");
    const QFileInfo info(path);
    if (!info.isDir()) {
        return std::nullopt;
    }
    return QDir::cleanPath(info.absoluteFilePath());
}

std::optional<QString> file(const QString& relativePath) {
    const auto base = folder();
    if (!base) {
        return std::nullopt;
    }
    const QString path = *base + QLatin1Char('/') + relativePath;
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return path;
}

} // namespace Resources
