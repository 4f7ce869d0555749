/*
 * Picks the text for a failed adb run from the last non-empty line of its output, or else from the
 * exit status.
 */
#include "transfer/AdbFailure.h"

#include <QStringList>

namespace AdbFailure {

QString reason(int status, const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    // The longer prefix comes first, since "adb: " would match it too and leave "error: " in
    // front.
    for (const QLatin1String prefix : {QLatin1String("adb: error: "), QLatin1String("adb: ")}) {
        if (last.startsWith(prefix)) {
            last = last.mid(prefix.size()).trimmed();
            break;
        }
    }
    if (!last.isEmpty()) {
        return last;
    }
    return status < 0 ? QStringLiteral("眼镜没有回应")
                      : QStringLiteral("adb 退出码 %1").arg(status);
}

} // namespace AdbFailure
