#pragma once

#include <QString>
#include <functional>

// Shows a file selected in the desktop's file manager. Main thread; returns at once.
namespace FileReveal {

// Linux: the freedesktop FileManager1 ShowItems call on the session bus, or the file's folder
// opened with the desktop's handler for folders where no file manager answers; macOS: the
// Finder's reveal. `failed` runs on the main thread when neither could be done.
void reveal(const QString& path, std::function<void()> failed = {});

} // namespace FileReveal
