#pragma once

#include <QString>
#include <optional>

// Where the outside tools the sessions run (adb, the scrcpy client) are found: the resource
// folder's "scrcpy" folder first, then PATH, then the usual install folders. Sessions run what
// this finds, and diagnostics name the same files.
namespace ToolDiscovery {

// The executable file of the tool `name`, or none. Any thread.
std::optional<QString> find(const QString& name);

// What the tool at `path` says of its version (`adb version`, `scrcpy --version`): the lines of
// its first paragraph, joined by ", ", without adb's "Installed as" line; empty when it fails.
// Runs the tool: never on the main thread.
QString version(const QString& path);

} // namespace ToolDiscovery
