#pragma once

#include <QFile>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

// An optional diagnostics file, one line per event. The file is emptied when the log opens.
// Relative lines start with the seconds since the log opened ("%.3f"); uptime lines with the
// monotonic uptime in whole milliseconds. Safe to write from any thread.
class DiagnosticsLog {
public:
    enum class Stamp { relativeSeconds, uptimeMilliseconds };

    // The log at the path named by VISTREL_PREVIEW_LOG followed by suffix, or none when unset.
    // Relative stamps count from `origin` (uptime nanoseconds), by default from the opening.
    static std::shared_ptr<DiagnosticsLog>
    fromEnvironment(const QString& suffix, Stamp stamp, std::optional<std::uint64_t> origin = {});

    DiagnosticsLog(const QString& path, Stamp stamp, std::optional<std::uint64_t> origin = {});
    void write(const QString& message);
    static QString formatLine(Stamp stamp, double relativeSeconds, std::uint64_t uptimeNanoseconds,
                              const QString& message);

private:
    std::mutex lock;
    QFile file;
    Stamp stamp;
    std::uint64_t openedAt;
};
