/*
 * Appends stamped lines to a file chosen through the environment. fromEnvironment returns null
 * when the variable is unset or empty, so callers must check before calling write, which formats
 * the line first and takes the lock only for the file.
 */
#include "platform/DiagnosticsLog.h"

#include "platform/Uptime.h"

std::shared_ptr<DiagnosticsLog>
DiagnosticsLog::fromEnvironment(const QString& suffix, Stamp stamp,
                                std::optional<std::uint64_t> origin) {
    const QString base = qEnvironmentVariable("VISTREL_PREVIEW_LOG");
    if (base.isEmpty()) {
        return nullptr;
    }
    return std::make_shared<DiagnosticsLog>(base + suffix, stamp, origin);
}

DiagnosticsLog::DiagnosticsLog(const QString& path, Stamp stamp,
                               std::optional<std::uint64_t> origin)
    : file(path), stamp(stamp), openedAt(origin.value_or(Uptime::nanoseconds())) {
    file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

QString DiagnosticsLog::formatLine(Stamp stamp, double relativeSeconds,
                                   std::uint64_t uptimeNanoseconds, const QString& message) {
    // 1.5 s gives "1.500"; 1,999,999 ns gives "1", as the division truncates.
    const QString prefix = stamp == Stamp::relativeSeconds
                               ? QString::asprintf("%.3f", relativeSeconds)
                               : QString::number(uptimeNanoseconds / 1'000'000);
    return prefix + QLatin1Char(' ') + message + QLatin1Char('\n');
}

void DiagnosticsLog::write(const QString& message) {
    const std::uint64_t now = Uptime::nanoseconds();
    const QString line = formatLine(stamp, static_cast<double>(now - openedAt) / 1e9, now, message);
    const std::lock_guard guard(lock);
    // If opening failed, lines are dropped silently. Flushing each line hands it to the system, so
    // it survives a crash of the process.
    if (file.isOpen()) {
        file.write(line.toUtf8());
        file.flush();
    }
}
