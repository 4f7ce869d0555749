#include "platform/Settings.h"

#include <QSettings>

namespace Settings {

namespace {
QSettings store() {
    return QSettings(QStringLiteral("Qorvi"), QStringLiteral("Vistrel"));
}
} // namespace

std::optional<QString> text(const QString& key) {
    const QVariant value = store().value(key);
    if (!value.isValid() || !value.canConvert<QString>()) {
        return std::nullopt;
    }
    return value.toString();
}

void setText(const QString& key, const QString& value) {
    QSettings settings = store();
    settings.setValue(key, value);
    settings.sync();
}

void remove(const QString& key) {
    QSettings settings = store();
    settings.remove(key);
    settings.sync();
}

} // namespace Settings
