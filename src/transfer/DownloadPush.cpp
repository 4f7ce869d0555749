#include "transfer/DownloadPush.h"

#include "transfer/AdbFailure.h"
#include "transfer/RemoteShellWords.h"
#include "transfer/StoppableRun.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>

namespace DownloadPush {

namespace {

using namespace std::chrono_literals;

// A shell command on the glasses is short; over the phone's Wi-Fi it still gets some seconds.
constexpr auto shellDeadline = 15s;
// "NAME (2).EXT" up to this one; beyond it the folder is a mess the user should look at.
constexpr int lastCandidate = 99;

const QString movedMark = QStringLiteral("vistrel-moved");
const QString takenMark = QStringLiteral("vistrel-taken");

QString devicePath(const QString& name) {
    return QLatin1String(folder) + name;
}

// The rename, as one sh command line: refuses a taken name, and mv -n never replaces one that
// appears meanwhile (the temporary is then still there, and the name counts as taken). The
// marks make the answer plain even where the shell's exit status does not reach adb.
QString moveCommand(const QString& part, const QString& final) {
    const QString from = RemoteShellWords::quoted(part);
    const QString to = RemoteShellWords::quoted(final);
    return QStringLiteral("if [ -e %2 ]; then echo %3; exit 17; fi; mv -n %1 %2 || exit 1; "
                          "if [ -e %1 ]; then echo %3; exit 17; fi; echo %4")
        .arg(from, to, takenMark, movedMark);
}

// "adb: error: failed to copy 'LOCAL' to 'REMOTE': remote [REMOTE: ]REASON", somewhere in
// adb's output: the reason alone, without the temporary's name.
QString pushReason(const StoppableRun::Result& result, const QString& part) {
    static const QRegularExpression copy(
        QStringLiteral("failed to copy '.*' to '.*': (?:remote )?(.+)$"));
    for (const QString& line : result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = copy.match(line.trimmed());
        if (match.hasMatch()) {
            QString reason = match.captured(1).trimmed();
            const QString named = part + QStringLiteral(": ");
            return reason.startsWith(named) ? reason.mid(named.size()) : reason;
        }
    }
    return AdbFailure::reason(result.status, result.output);
}

} // namespace

QString partName(const QString& name) {
    return QLatin1Char('.') + name + QStringLiteral(".vistrel-part");
}

QString candidateName(const QString& name, int n) {
    if (n <= 1) {
        return name;
    }
    // The extension starts at the last dot that is not the name's first character.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // One pass, so that %-markers in the name stay text.
    return QStringLiteral("%1 (%2)%3").arg(stem, QString::number(n), extension);
}

TransferOutcome run(const QString& adb, const QString& target, const QString& path,
                    const std::atomic<bool>& stop) {
    const QString name = QFileInfo(path).fileName();
    if (const auto unsafe = RemoteShellWords::unsafeName(name)) {
        return TransferOutcome::failure(*unsafe);
    }
    const QString part = devicePath(partName(name));
    const auto adbRun = [&](const QStringList& arguments, QDeadlineTimer deadline) {
        return StoppableRun::run(adb, QStringList{QStringLiteral("-s"), target} + arguments,
                                 deadline, stop);
    };
    // Runs even after a stop (with a flag of its own that is never set): the temporary must go.
    const auto removePart = [&] {
        const std::atomic<bool> never{false};
        StoppableRun::run(adb,
                          {QStringLiteral("-s"), target, QStringLiteral("shell"),
                           QStringLiteral("rm -f ") + RemoteShellWords::quoted(part)},
                          QDeadlineTimer(shellDeadline), never);
    };

    // No deadline for the copy itself: it takes as long as the file and the Wi-Fi need.
    const StoppableRun::Result push =
        adbRun({QStringLiteral("push"), path, part}, QDeadlineTimer(QDeadlineTimer::Forever));
    if (push.stopped || push.status != 0) {
        removePart();
        return push.stopped ? TransferOutcome::cutShort()
                            : TransferOutcome::failure(pushReason(push, part));
    }
    for (int n = 1; n <= lastCandidate; ++n) {
        const QString final = candidateName(name, n);
        const StoppableRun::Result move =
            adbRun({QStringLiteral("shell"), moveCommand(part, devicePath(final))},
                   QDeadlineTimer(shellDeadline));
        const QString answer = move.output.split(QLatin1Char('\n')).last().trimmed();
        if (move.status == 0 && answer == movedMark) {
            return TransferOutcome::success(final);
        }
        if (answer != takenMark) {
            removePart();
            return move.stopped
                       ? TransferOutcome::cutShort()
                       : TransferOutcome::failure(AdbFailure::reason(move.status, move.output));
        }
    }
    removePart();
    return TransferOutcome::failure(QStringLiteral("Download 里同名的文件太多"));
}

} // namespace DownloadPush
