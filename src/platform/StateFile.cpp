/*
 * Stores JSON objects as files in a per-user folder, which is created on demand, by a read as
 * well. Reading turns a failure into an empty object, while writing reports it as false.
 */
#include "platform/StateFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace StateFile {

std::optional<QString> folder() {
    // Qt 6.4 has no state location of its own; this is the XDG base directory rule.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative value is ignored as if unset: "state" leads to ~/.local/state.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    const QString path = base + QStringLiteral("/vistrel");
    if (!QDir().mkpath(path)) {
        return std::nullopt;
    }
    return path;
}

QJsonObject read(const QString& name) {
    const auto base = folder();
    if (!base) {
        return {};
    }
    QFile file(*base + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool write(const QString& name, const QJsonObject& contents) {
    const auto base = folder();
    if (!base) {
        return false;
    }
    QSaveFile file(*base + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The result needs no check here: QSaveFile remembers a failed write, and commit() then
    // returns false and keeps the old file.
    file.write(QJsonDocument(contents).toJson(QJsonDocument::Compact));
    return file.commit();
}

} // namespace StateFile
