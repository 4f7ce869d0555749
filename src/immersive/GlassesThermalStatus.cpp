/*
 * Scans the report for the labelled line and parses what follows it.
 */
#include "immersive/GlassesThermalStatus.h"

#include <QStringList>

std::optional<int> glassesThermalStatus(const QString& report) {
    static const QLatin1String label("Thermal Status:");
    for (const QString& raw : report.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (!line.startsWith(label)) {
            continue;
        }
        bool ok = false;
        const int status = line.mid(label.size()).trimmed().toInt(&ok, 10);
        // The first labelled line settles the result: if its number is unreadable, later lines are
        // not tried.
        return ok ? std::optional(status) : std::nullopt;
    }
    return std::nullopt;
}
