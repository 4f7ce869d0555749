#include "common/GlassesSandbox.h"

#include <QDir>
#include <QRegularExpression>

GlassesSandbox::GlassesSandbox(const QString& root)
    : filesFolder(QDir(root).absoluteFilePath(QStringLiteral("data-local-tmp"))),
      socketsFolder(QDir(root).absoluteFilePath(QStringLiteral("sockets"))) {
    QDir().mkpath(filesFolder);
    QDir().mkpath(socketsFolder);
}

std::optional<QString> GlassesSandbox::hostPath(const QString& devicePath) const {
    const QString base = QString::fromLatin1(deviceFolder);
    if (!devicePath.startsWith(base + QLatin1Char('/')) && devicePath != base) {
        return std::nullopt;
    }
    const QString relative = devicePath.mid(base.size());
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == QLatin1String("..") || part == QLatin1String(".")) {
            return std::nullopt;
        }
    }
    return parts.isEmpty() ? filesFolder
                           : filesFolder + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

std::optional<QString> GlassesSandbox::socketPath(const QString& abstractName) const {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    if (!plain.match(abstractName).hasMatch() || abstractName.startsWith(QLatin1Char('.'))) {
        return std::nullopt;
    }
    return socketsFolder + QLatin1Char('/') + abstractName;
}
