// vistrel-bench-soak [--minutes N] [--reconnect-every M] [--record-every M] [--screen WxH]
// Mirrors the simulated glasses through the whole app (tunnel, track, preview) for N minutes,
// with the glasses' sound on, keys and touches sent to the preview, a recording started and stopped
// every M minutes and a reconnect (the bridge cut) every M minutes. Once a minute it prints
//   soak minute=… rss_mb=… fds=… threads=… frames=… dropped=… anon_mb=…
// and at the end
//   soak_growth_mb_per_hour=… fds_delta=… threads_delta=… anon_growth_mb_per_hour=…
// from least-squares fits of the resident memory, and of its anonymous part (the heap, stacks and
// mappings the app made, not the pages of its libraries), over the second half of the run, and the
// descriptors and threads after the last reconnect against before the first. It fails (status 1)
// when descriptors or threads grow across a reconnect, when a recording does not play, or when a
// child process or a server file is left behind. Needs an X display.
#include "support/IsolatedEnvironment.h"
#include "support/PulseAudioServer.h"
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"
#include "support/XWindows.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;
using TestSupport::readText;
using TestSupport::waitUntil;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "vistrel-bench-soak: %s\n", qPrintable(message));
    return 1;
}

struct Usage {
    double rssMb = 0;
    double anonMb = 0;
    int fds = 0;
    int threads = 0;
};

Usage usageOf(qint64 pid) {
    Usage usage;
    const QString root = QStringLiteral("/proc/%1").arg(pid);
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    static const QRegularExpression anon(QStringLiteral("RssAnon:\\s+(\\d+) kB"));
    static const QRegularExpression threads(QStringLiteral("Threads:\\s+(\\d+)"));
    const QString status = readText(root + QStringLiteral("/status"));
    usage.rssMb = rss.match(status).captured(1).toDouble() / 1024.0;
    usage.anonMb = anon.match(status).captured(1).toDouble() / 1024.0;
    usage.threads = threads.match(status).captured(1).toInt();
    usage.fds = static_cast<int>(QDir(root + QStringLiteral("/fd"))
                                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                     .size());
    return usage;
}

// Frames received and frames replaced before they were drawn, in one preview's log.
std::pair<qint64, qint64> framesOf(const QString& log) {
    static const QRegularExpression sample(
        QStringLiteral(" (?:sample|stop) input_frames=(\\d+) .*?render_replaced=(\\d+)"));
    qint64 frames = 0;
    qint64 dropped = 0;
    qint64 segmentFrames = 0;
    qint64 segmentDropped = 0;
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String(" start target="))) {
            frames += segmentFrames;
            dropped += segmentDropped;
            segmentFrames = segmentDropped = 0;
        }
        const auto match = sample.match(line);
        if (match.hasMatch()) {
            segmentFrames = match.captured(1).toLongLong();
            segmentDropped = match.captured(2).toLongLong();
        }
    }
    return {frames + segmentFrames, dropped + segmentDropped};
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = static_cast<double>(x.size());
    if (x.size() < 2) {
        return 0;
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("minutes"), QStringLiteral("How long to mirror (default 60)."),
         QStringLiteral("N"), QStringLiteral("60")},
        {QStringLiteral("reconnect-every"),
         QStringLiteral("Minutes between bridge cuts (default 10)."), QStringLiteral("M"),
         QStringLiteral("10")},
        {QStringLiteral("record-every"), QStringLiteral("Minutes between recordings (default 4)."),
         QStringLiteral("M"), QStringLiteral("4")},
        {QStringLiteral("screen"), QStringLiteral("The glasses' display size (default 1280x720)."),
         QStringLiteral("WxH"), QStringLiteral("1280x720")},
    });
    parser.process(application);
    const int minutes = parser.value(QStringLiteral("minutes")).toInt();
    const int reconnectEvery = parser.value(QStringLiteral("reconnect-every")).toInt();
    const int recordEvery = parser.value(QStringLiteral("record-every")).toInt();
    if (minutes < 2 || reconnectEvery < 1 || recordEvery < 1) {
        return fail(QStringLiteral("--minutes needs at least 2, the periods at least 1"));
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return fail(QStringLiteral("needs an X display (DISPLAY)"));
    }

    // A private home, adb server and sound server (with a null sink, so the glasses' sound
    // really plays), all gone at exit.
    IsolatedEnvironment isolation;
    const QString root = isolation.folder();
    PulseAudioServer pulse;
    QString error;
    if (!pulse.start(error)) {
        return fail(error);
    }

    // The simulator with its busy scene, whose moving noise costs the encoder real bits.
    SimulatorProcess simulator;
    if (!simulator.start(root + QStringLiteral("/sim"),
                         {QStringLiteral("--screen"), parser.value(QStringLiteral("screen")),
                          QStringLiteral("--busy")})) {
        return fail(QStringLiteral("the simulator did not start"));
    }

    // The status log keeps every status text the user saw, for the report of a failed run.
    VistrelProcess app(root);
    app.pairWith(simulator.pairingImage());
    app.start();
    const QString log = app.previewLogPath;
    const QString statusLog = app.statusLogPath;
    // Each preview writes its log afresh: the log of one that is over is moved aside first, so
    // the frames of every preview of the run are counted.
    QStringList pastLogs;
    const auto showing = [&] {
        return readText(log).contains(QStringLiteral(" first_frame uptime_ms="));
    };
    const auto totals = [&] {
        std::pair<qint64, qint64> sum;
        QStringList logs = pastLogs;
        logs << log;
        for (const QString& path : logs) {
            const auto [frames, dropped] = framesOf(readText(path));
            sum.first += frames;
            sum.second += dropped;
        }
        return sum;
    };
    if (!waitUntil(showing, 60s)) {
        return fail(QStringLiteral("the app showed no picture within 60 s"));
    }

    // A second start hands an action to the running app; false when it cannot run it now.
    const auto action = [&](const QString& name) {
        return app.startAgain({QStringLiteral("--") + name}) == 0;
    };
    const bool soundSwitched = action(QStringLiteral("audio"));
    const bool xdotool = !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    // A key, then a short drag (touches down, moving and up) in the preview.
    const auto sendInput = [&] {
        if (!xdotool) {
            return;
        }
        const auto preview = XWindows::titled(VistrelProcess::previewTitles(), app.processId());
        if (preview) {
            const QString& window = preview->id;
            XWindows::xdotool(
                {QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("Right"),
                 QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                 QStringLiteral("200"), QStringLiteral("200"), QStringLiteral("mousedown"),
                 QStringLiteral("1"), QStringLiteral("mousemove"), QStringLiteral("--window"),
                 window, QStringLiteral("260"), QStringLiteral("210"), QStringLiteral("mouseup"),
                 QStringLiteral("1")});
        }
    };

    std::vector<double> minuteAxis;
    std::vector<double> rssAxis;
    std::vector<double> anonAxis;
    const Usage start = usageOf(app.processId());
    Usage baseline = start;
    int fdsGrowth = 0;
    int threadsGrowth = 0;
    int recordings = 0;
    bool recording = false;
    QElapsedTimer clock;
    clock.start();
    for (int minute = 1; minute <= minutes; ++minute) {
        // Keys every 10 s through the minute; a recording runs for the first 30 s of its minute.
        const bool recordNow = minute % recordEvery == 0;
        const qint64 minuteStart = clock.elapsed();
        for (int tenth = 0; tenth < 6; ++tenth) {
            if (recordNow && tenth == 0 && action(QStringLiteral("record"))) {
                recording = true;
            }
            if (recording && tenth == 3 && action(QStringLiteral("record"))) {
                recording = false;
                ++recordings;
            }
            sendInput();
            const qint64 due = minuteStart + (tenth + 1) * 10'000;
            waitUntil([&] { return clock.elapsed() >= due || !app.running(); }, 11s);
        }
        if (!app.running()) {
            return fail(QStringLiteral("the app ended in minute %1").arg(minute));
        }
        const Usage usage = usageOf(app.processId());
        const auto [frames, dropped] = totals();
        std::printf(
            "soak minute=%d rss_mb=%.1f fds=%d threads=%d frames=%lld dropped=%lld anon_mb=%.1f\n",
            minute, usage.rssMb, usage.fds, usage.threads, static_cast<long long>(frames),
            static_cast<long long>(dropped), usage.anonMb);
        std::fflush(stdout);
        if (minute * 2 > minutes) {
            minuteAxis.push_back(minute);
            rssAxis.push_back(usage.rssMb);
            anonAxis.push_back(usage.anonMb);
        }
        // What a settled session holds, once a minute of mirroring has warmed every path; a
        // sample of a later minute may fall while a preview is reopening and hold less.
        if (minute == 1) {
            baseline = usage;
        }

        if (minute % reconnectEvery == 0 && minute < minutes) {
            // Cut the bridge; the session reconnects and a new preview shows the glasses.
            pastLogs << QStringLiteral("%1.%2").arg(log).arg(pastLogs.size() + 1);
            QFile::rename(log, pastLogs.last());
            ::kill(static_cast<pid_t>(simulator.processId()), SIGUSR1);
            if (!waitUntil(showing, 60s)) {
                return fail(QStringLiteral("no picture again within 60 s of the bridge cut; the "
                                           "app said:\n") +
                            readText(statusLog));
            }
            // Idle pool threads end within 30 s; the settled figures must be back at the
            // first minute's.
            Usage settled;
            waitUntil(
                [&] {
                    settled = usageOf(app.processId());
                    return settled.fds <= baseline.fds && settled.threads <= baseline.threads;
                },
                40s);
            fdsGrowth = std::max(fdsGrowth, settled.fds - baseline.fds);
            threadsGrowth = std::max(threadsGrowth, settled.threads - baseline.threads);
        }
    }
    const Usage end = usageOf(app.processId());

    // Quit the way a user does, then look for what was left behind: a child on its way out, or
    // ended and not yet reaped, is not.
    const bool quit = app.quit(SIGTERM, 20s) && app.process.exitCode() == 0;
    QStringList leftovers;
    waitUntil([&] { return app.leftBehind().empty(); }, 10s);
    for (const TestSupport::ChildProcess& child : app.leftBehind()) {
        leftovers << QStringLiteral("process %1").arg(child.pid);
    }
    QDirIterator files(simulator.folder() + QStringLiteral("/sandbox"), QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (file.contains(QLatin1String("scrcpy-server"))) {
            leftovers << file;
        }
    }
    int unplayable = 0;
    QDirIterator movies(root + QStringLiteral("/home"), {QStringLiteral("*.mp4")}, QDir::Files,
                        QDirIterator::Subdirectories);
    int movieCount = 0;
    while (movies.hasNext()) {
        const QString movie = movies.next();
        ++movieCount;
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                     QStringLiteral("format=duration"), QStringLiteral("-of"),
                     QStringLiteral("csv=p=0"), movie});
        probe.waitForFinished(30'000);
        if (probe.exitCode() != 0 || probe.readAll().trimmed().toDouble() <= 0) {
            ++unplayable;
            leftovers << QStringLiteral("unplayable %1").arg(movie);
        }
    }
    simulator.stop();
    // The sound counts as on only when it reached the sound server.
    QString allLogs;
    for (const QString& path : pastLogs + QStringList{log}) {
        allLogs += readText(path);
    }
    const bool sound = soundSwitched && allLogs.contains(QStringLiteral(" audio_first_packet ")) &&
                       !allLogs.contains(QStringLiteral(" audio_output_failed"));

    std::printf(
        "soak_growth_mb_per_hour=%.2f fds_delta=%d threads_delta=%d anon_growth_mb_per_hour=%.2f\n",
        slope(minuteAxis, rssAxis) * 60.0, end.fds - start.fds, end.threads - start.threads,
        slope(minuteAxis, anonAxis) * 60.0);
    std::printf("soak sound=%s input=%s recordings=%d/%d reconnects=%d "
                "fds_growth_across_reconnect=%d threads_growth_across_reconnect=%d quit_clean=%s "
                "left_behind=%lld\n",
                sound ? "on" : "unavailable", xdotool ? "sent" : "unavailable", movieCount,
                recordings, (minutes - 1) / reconnectEvery, fdsGrowth, threadsGrowth,
                quit ? "yes" : "no", static_cast<long long>(leftovers.size()));
    for (const QString& leftover : leftovers) {
        std::printf("soak left_behind %s\n", qPrintable(leftover));
    }
    const bool ok =
        fdsGrowth <= 0 && threadsGrowth <= 0 && quit && leftovers.isEmpty() && unplayable == 0;
    return ok ? 0 : 1;
}
