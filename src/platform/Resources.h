#pragma once

#include <QString>
#include <optional>

// The application's resource folder: $VISTREL_RESOURCES when set, otherwise share/vistrel beside
// the executable's folder (the build tree stages it there, and so does an install).
namespace Resources {

std::optional<QString> folder();
// The path of a resource inside the folder, or none when there is no folder or no such file.
std::optional<QString> file(const QString& relativePath);

} // namespace Resources
