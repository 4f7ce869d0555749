/*
 * Finds the program's run-time files by probing the file system on each call, with nothing cached.
 * The single-file lookup and the server search both start from the resource folder: without it the
 * first returns none, while the second just has one place fewer to try.
 */
#include "platform/Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace Resources {

std::optional<QString> folder() {
    const QString overridden = qEnvironmentVariable("VISTREL_RESOURCES");
    // A set override that is not a folder gives none; the default beside the executable is not
    // tried after it.
    const QString path = !overridden.isEmpty() ? overridden
                                               : QCoreApplication::applicationDirPath() +
                                                     QStringLiteral("/../share/vistrel");
    const QFileInfo info(path);
    if (!info.isDir()) {
        return std::nullopt;
    }
    // Folds the ".." away as text: /opt/app/bin/../share/vistrel becomes /opt/app/share/vistrel.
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

ServerLookup scrcpyServer() {
    QStringList places;
    if (const auto base = folder()) {
        places << *base + QStringLiteral("/scrcpy/scrcpy-server");
    }
    if (const QString named = qEnvironmentVariable("SCRCPY_SERVER_PATH"); !named.isEmpty()) {
        places << named;
    }
    places << QCoreApplication::applicationDirPath() + QStringLiteral("/scrcpy-server")
           << QStringLiteral("/usr/local/share/scrcpy/scrcpy-server")
           << QStringLiteral("/usr/share/scrcpy/scrcpy-server");
    return lookUp(places);
}

ServerLookup lookUp(const QStringList& places) {
    for (const QString& place : places) {
        const QFileInfo info(place);
        if (info.isFile() && info.isReadable()) {
            return {places, place};
        }
    }
    // The places go back on failure too, so a caller can tell where it looked.
    return {places, std::nullopt};
}

} // namespace Resources
