#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Server files pushed to the glasses and not yet removed, kept per glasses in the state folder
// ("server-files.json"), so that whatever a stream could not remove (the glasses out of reach
// at its end, or the app killed) is removed by the next stream that reaches those glasses, in
// this run or a later one. Shared by every stream of the process; any thread.
namespace ServerLeftovers {

// The glasses behind a debug-bridge target, by a name that outlives the target (the app names
// them by their phone's address). A target never named stands for itself.
void identify(const QString& target, const QString& glasses);
// Before a push: the file may be on the glasses from here on.
void pushed(const QString& target, const QString& path);
// The stream is done with its file; `removed` says whether it is gone from the glasses.
void released(const QString& target, const QString& path, bool removed);
// Removes, through `remove` (true when the glasses removed them all), the files earlier streams
// left on the glasses behind `target`, and forgets them once removed. Files of streams still
// running are not touched.
void clean(const QString& target, const std::function<bool(const QStringList&)>& remove);

// Only server files of the app's own naming are ever removed: the state file is outside input.
bool isServerFile(const QString& path);

} // namespace ServerLeftovers
