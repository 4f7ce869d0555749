#pragma once

#include <QString>

// What this process is using right now (the video decoder, ...), noted where it is chosen and
// read by the diagnostics summary. Any thread.
namespace RuntimeFacts {

void note(const QString& key, const QString& value);
// The last value noted under key, or empty text.
QString value(const QString& key);

} // namespace RuntimeFacts
