/*
 * Finds a command-line tool on disk and asks it for its version text. find() returns the first
 * executable match from three places in order, so a bundled copy wins over one the user installed.
 * version() takes a path such as find() returns, runs it and condenses the output to one line. No
 * state is kept, so each call searches or runs again.
 */
#include "services/ToolDiscovery.h"

#include "platform/Process.h"
#include "platform/Resources.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

namespace ToolDiscovery {

namespace {

// The usual install folders, tried after the resources and PATH.
QStringList toolLocations() {
    QStringList locations;
    locations << QStringLiteral("/opt/homebrew/bin") << QStringLiteral("/usr/local/bin")
              << QDir::homePath() + QStringLiteral("/Library/Android/sdk/platform-tools")
              // Where Linux puts them: the distribution's packages and the Android SDK.
              << QStringLiteral("/usr/bin")
              << QDir::homePath() + QStringLiteral("/Android/Sdk/platform-tools");
    return locations;
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    // Folders usually carry execute permission too, so isFile() is what keeps a folder named like
    // the tool from matching.
    return info.isFile() && info.isExecutable();
}

} // namespace

std::optional<QString> find(const QString& name) {
    if (const auto resources = Resources::folder()) {
        const QString bundled = *resources + QStringLiteral("/scrcpy/") + name;
        if (isExecutableFile(bundled)) {
            return bundled;
        }
    }
    if (const QString onPath = QStandardPaths::findExecutable(name); !onPath.isEmpty()) {
        return onPath;
    }
    for (const QString& location : toolLocations()) {
        const QString path = location + QLatin1Char('/') + name;
        if (isExecutableFile(path)) {
            return path;
        }
    }
    return std::nullopt;
}

QString version(const QString& path) {
    // adb answers the subcommand without starting its server; scrcpy and the rest the option.
    const bool adb = QFileInfo(path).fileName() == QLatin1String("adb");
    const Process::Result result =
        Process::run(path, {adb ? QStringLiteral("version") : QStringLiteral("--version")},
                     std::chrono::seconds(5));
    if (result.status != 0) {
        return {};
    }
    QStringList lines;
    // Output of "A", "B", "Installed as /x", a blank line and "C" gives "A, B": the blank line
    // ends the loop before C. Trimming first also removes a carriage return, so a blank line with
    // Windows line ends still counts as empty.
    for (const QString& line : result.output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            break;
        }
        if (!trimmed.startsWith(QLatin1String("Installed as "))) {
            lines << trimmed;
        }
    }
    return lines.join(QStringLiteral(", "));
}

} // namespace ToolDiscovery
