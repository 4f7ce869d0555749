#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// Small JSON files the app keeps between runs about what it left outside itself (files on the
// glasses, adb targets), in the user's state folder: $XDG_STATE_HOME/vistrel, else
// ~/.local/state/vistrel. Each write replaces the whole file atomically, so a run killed
// mid-write leaves the previous contents.
namespace StateFile {

std::optional<QString> folder();
// The object stored under `name`; empty when there is none or it is unreadable.
QJsonObject read(const QString& name);
// False when the folder or the file could not be written.
bool write(const QString& name, const QJsonObject& contents);

} // namespace StateFile
