#pragma once

#include <QString>

// The words that name the computer the app runs on. Texts are written once, naming the Mac, the
// Finder and the Command key; a build for another desktop shows them with its own words, in
// Chinese and in English alike, from this one table. A macOS build shows them unchanged.
namespace PlatformWords {

// `text` as this platform shows it; `english` says which language it is written in.
QString apply(const QString& text, bool english);

} // namespace PlatformWords
