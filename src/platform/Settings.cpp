/*
 * Reads and writes single text values through a QSettings object made afresh for each call. Both
 * writers end in the same step, which syncs at once and turns the resulting status into their
 * return value.
 */
#include "platform/Settings.h"

#include <QLoggingCategory>
#include <QSettings>

namespace Settings {

namespace {

Q_LOGGING_CATEGORY(settingsLog, "com.qorvi.vistrel.settings")

QSettings store() {
    return QSettings(QStringLiteral("Qorvi"), QStringLiteral("Vistrel"));
}

// QSettings writes through a save file, so a failed write keeps the old file; its status is the
// only sign of it.
bool written(QSettings& settings, const QString& key) {
    // Until this call a change may exist only in memory, so the status says nothing about the disk
    // before it.
    settings.sync();
    if (settings.status() == QSettings::NoError) {
        return true;
    }
    qCWarning(settingsLog).noquote()
        << QStringLiteral("settings not_stored key=%1 file=%2 status=%3")
               .arg(key, settings.fileName(),
                    settings.status() == QSettings::AccessError ? QStringLiteral("access")
                                                                : QStringLiteral("format"));
    return false;
}

} // namespace

std::optional<QString> text(const QString& key) {
    const QVariant value = store().value(key);
    // An absent key gives an invalid QVariant and so none, which keeps it apart from a stored
    // empty text.
    if (!value.isValid() || !value.canConvert<QString>()) {
        return std::nullopt;
    }
    return value.toString();
}

bool setText(const QString& key, const QString& value) {
    QSettings settings = store();
    settings.setValue(key, value);
    return written(settings, key);
}

bool remove(const QString& key) {
    QSettings settings = store();
    settings.remove(key);
    return written(settings, key);
}

} // namespace Settings
