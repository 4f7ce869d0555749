/*
 * Maps device paths and abstract socket names to host paths by text alone. The constructor makes
 * three folders under the root; the two lookups only build a path below them, or return none, and
 * do not check that anything exists there.
 */
#include "common/GlassesSandbox.h"

#include <QDir>
#include <QRegularExpression>

GlassesSandbox::GlassesSandbox(const QString& root)
    : filesFolder(QDir(root).absoluteFilePath(QStringLiteral("data-local-tmp"))),
      downloadsFolder(QDir(root).absoluteFilePath(QStringLiteral("sdcard-download"))),
      socketsFolder(QDir(root).absoluteFilePath(QStringLiteral("sockets"))) {
    QDir().mkpath(filesFolder);
    QDir().mkpath(downloadsFolder);
    QDir().mkpath(socketsFolder);
}

std::optional<QString> GlassesSandbox::hostPath(const QString& devicePath) const {
    const std::pair<QString, const QString&> roots[] = {
        {QString::fromLatin1(deviceFolder), filesFolder},
        {QString::fromLatin1(downloadFolder), downloadsFolder}};
    for (const auto& [base, host] : roots) {
        // The added slash makes the match end at a whole folder name: "/data/local/tmpfoo" is not
        // taken for something inside "/data/local/tmp".
        if (!devicePath.startsWith(base + QLatin1Char('/')) && devicePath != base) {
            continue;
        }
        const QStringList parts =
            devicePath.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& part : parts) {
            if (part == QLatin1String("..") || part == QLatin1String(".")) {
                return std::nullopt;
            }
        }
        // Rejoining the parts removes doubled and trailing slashes: "/data/local/tmp//a/b/"
        // becomes "a/b" below the files folder, and the bare device folder gives the host folder
        // itself.
        return parts.isEmpty() ? host : host + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    }
    return std::nullopt;
}

std::optional<QString> GlassesSandbox::socketPath(const QString& abstractName) const {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    // Refusing a leading dot also rules out "." and "..", which the pattern alone would accept.
    if (!plain.match(abstractName).hasMatch() || abstractName.startsWith(QLatin1Char('.'))) {
        return std::nullopt;
    }
    return socketsFolder + QLatin1Char('/') + abstractName;
}
