/*
 * Reads each thermal zone's temperature, compares it with that zone's trip points and keeps the
 * most severe state reached. Files that cannot be read or parsed never raise the result.
 */
#include "platform/HostThermal.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <optional>

namespace HostThermal {

namespace {

std::optional<QByteArray> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Trimming removes the trailing newline, without which the type comparisons would fail.
    return file.read(64).trimmed();
}

std::optional<ThermalState> stateOfTrip(const QByteArray& type) {
    if (type == "critical") {
        return ThermalState::critical;
    }
    if (type == "hot") {
        return ThermalState::serious;
    }
    if (type == "passive") {
        return ThermalState::fair;
    }
    // Active trips start fans, a normal event.
    return std::nullopt;
}

} // namespace

ThermalState current(const QString& root) {
    ThermalState worst = ThermalState::nominal;
    const QDir folder(root);
    for (const QString& zone :
         folder.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = folder.filePath(zone) + QLatin1Char('/');
        bool ok = false;
        const auto temperature = read(base + QStringLiteral("temp"));
        const qlonglong now = temperature ? temperature->toLongLong(&ok) : 0;
        if (!ok) {
            continue;
        }
        // Trip points are numbered from 0; the first index lacking a type or limit ends the zone.
        for (int trip = 0;; ++trip) {
            const QString prefix = base + QStringLiteral("trip_point_%1_").arg(trip);
            const auto type = read(prefix + QStringLiteral("type"));
            const auto limit = read(prefix + QStringLiteral("temp"));
            if (!type || !limit) {
                break;
            }
            const qlonglong at = limit->toLongLong(&ok);
            const auto state = stateOfTrip(*type);
            // Millidegrees; a trip at 0 or below is unset.
            if (ok && state && at > 0 && now >= at) {
                // Relies on the enum running from mildest to most severe. At 96000 with passive at
                // 95000 and critical at 105000, only the first is reached, giving fair.
                worst = std::max(worst, *state);
            }
        }
    }
    return worst;
}

} // namespace HostThermal
