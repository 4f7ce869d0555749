#pragma once

#include <QString>

// Shows a file selected in the desktop's file manager. Main thread; returns at once.
namespace FileReveal {

// Linux: the freedesktop FileManager1 ShowItems call on the session bus, or the file's folder
// opened where no file manager answers; macOS: the Finder's reveal.
void reveal(const QString& path);

} // namespace FileReveal
