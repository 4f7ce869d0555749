#pragma once

#include <QString>
#include <optional>

// The user defaults ("phoneIP", "ProjectionLanguage", ...), kept by QSettings under
// organization "Qorvi", application "Vistrel".
namespace Settings {

std::optional<QString> text(const QString& key);
void setText(const QString& key, const QString& value);
void remove(const QString& key);

} // namespace Settings
