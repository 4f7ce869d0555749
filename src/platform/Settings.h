#pragma once

#include <QString>
#include <optional>

// The user defaults ("phoneIP", "ProjectionLanguage", ...), kept by QSettings under
// organization "Qorvi", application "Vistrel".
namespace Settings {

std::optional<QString> text(const QString& key);
// Both write the defaults through at once; false when they could not be stored (a full disk, a
// read-only home): the stored defaults then stay as they were, and a warning says why.
bool setText(const QString& key, const QString& value);
bool remove(const QString& key);

} // namespace Settings
