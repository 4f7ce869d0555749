#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The application's resource folder: $VISTREL_RESOURCES when set, otherwise share/vistrel beside
// the executable's folder (the build tree stages it there, and so does an install).
namespace Resources {

std::optional<QString> folder();
// The path of a resource inside the folder, or none when there is no folder or no such file.
std::optional<QString> file(const QString& relativePath);

// Where the scrcpy server file ("scrcpy-server") is looked for, and the first readable file.
struct ServerLookup {
    QStringList places;
    std::optional<QString> found;
};
// The places, in order: the resource copy, $SCRCPY_SERVER_PATH (the variable the scrcpy client
// reads), beside the executable, then where scrcpy installs it (/usr/local/share/scrcpy,
// /usr/share/scrcpy). The one lookup of the server file, at start and at each launch.
ServerLookup scrcpyServer();
// The first readable file of `places`.
ServerLookup lookUp(const QStringList& places);

} // namespace Resources
