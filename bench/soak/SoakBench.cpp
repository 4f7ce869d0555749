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
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int fail(const QString& message) {
    std::fprintf(stderr, "vistrel-bench-soak: %s\n", qPrintable(message));
    return 1;
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(50);
    }
    return true;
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
    const QString status = readAll(root + QStringLiteral("/status"));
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

// Direct and indirect children of pid, from /proc.
QList<qint64> descendantsOf(qint64 pid) {
    QList<qint64> found;
    QList<qint64> pending{pid};
    while (!pending.isEmpty()) {
        const qint64 parent = pending.takeFirst();
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(parent),
                           QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            for (const QString& child : readAll(tasks.next() + QStringLiteral("/children"))
                                            .split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                found << child.toLongLong();
                pending << child.toLongLong();
            }
        }
    }
    return found;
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

    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir scratch;
    const QString root = scratch.path();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"home", "config", "data", "cache", "runtime", "tmp"}) {
        QDir(root).mkpath(QString::fromLatin1(folder));
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("TMPDIR"), root + QStringLiteral("/tmp"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(freePort()));

    // A sound server of the run's own with a null sink, so the glasses' sound really plays.
    const QString pulseFolder = root + QStringLiteral("/runtime/pulse");
    QDir().mkpath(pulseFolder);
    const QString pulseSocket = pulseFolder + QStringLiteral("/native");
    QFile pulseConfig(pulseFolder + QStringLiteral("/client.conf"));
    pulseConfig.open(QIODevice::WriteOnly);
    pulseConfig.write("autospawn = no\n");
    pulseConfig.close();
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), pulseFolder);
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), pulseFolder);
    environment.insert(QStringLiteral("PULSE_CLIENTCONFIG"), pulseConfig.fileName());
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + pulseSocket);
    QProcess pulse;
    pulse.setProcessEnvironment(environment);
    pulse.setProcessChannelMode(QProcess::MergedChannels);
    pulse.setStandardOutputFile(QProcess::nullDevice());
    pulse.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("--daemonize=no"), QStringLiteral("-n"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("-L"),
         QStringLiteral("module-null-sink sink_name=glasses rate=48000 channels=2"),
         QStringLiteral("-L"),
         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + pulseSocket});
    waitFor([&] { return QFile::exists(pulseSocket); }, 10'000);

    // The simulator with its busy scene, whose moving noise costs the encoder real bits.
    const QString simulatorPath = bin + QStringLiteral("/vistrel-glasses-sim");
    const QString out = root + QStringLiteral("/sim");
    const auto random = [] { return QRandomGenerator::global()->bounded(2, 250); };
    const QString address =
        QStringLiteral("127.%1.%2.%3").arg(random()).arg(random()).arg(random());
    QStringList simulatorArguments{
        QStringLiteral("--phone"),  address,
        QStringLiteral("--out"),    out,
        QStringLiteral("--screen"), parser.value(QStringLiteral("screen")),
        QStringLiteral("--busy")};
    QProcess simulator;
    simulator.setProcessEnvironment(environment);
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.setStandardOutputFile(QProcess::nullDevice());
    simulator.start(simulatorPath, simulatorArguments);
    if (!waitFor([&] { return QFile::exists(out + QStringLiteral("/ready")); }, 30'000)) {
        return fail(QStringLiteral("the simulator did not start"));
    }

    const QString server = root + QStringLiteral("/scrcpy-server");
    QFile serverFile(server);
    serverFile.open(QIODevice::WriteOnly);
    serverFile.write("vistrel simulated scrcpy server\n");
    serverFile.close();
    const QString log = root + QStringLiteral("/preview.log");
    QProcessEnvironment appEnvironment = environment;
    appEnvironment.insert(QStringLiteral("VISTREL_QA_PAIRING"),
                          out + QStringLiteral("/pairing.png"));
    appEnvironment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), log);
    appEnvironment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), server);
    // Every status text the user saw, for the report of a failed run.
    const QString statusLog = root + QStringLiteral("/status.log");
    appEnvironment.insert(QStringLiteral("VISTREL_QA_STATUS_LOG"), statusLog);
    QProcess app;
    app.setProcessEnvironment(appEnvironment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.start(bin + QStringLiteral("/vistrel"), {});
    // Each preview writes its log afresh: the log of one that is over is moved aside first, so
    // the frames of every preview of the run are counted.
    QStringList pastLogs;
    const auto showing = [&] {
        return readAll(log).contains(QStringLiteral(" first_frame uptime_ms="));
    };
    const auto totals = [&] {
        std::pair<qint64, qint64> sum;
        QStringList logs = pastLogs;
        logs << log;
        for (const QString& path : logs) {
            const auto [frames, dropped] = framesOf(readAll(path));
            sum.first += frames;
            sum.second += dropped;
        }
        return sum;
    };
    if (!waitFor(showing, 60'000)) {
        return fail(QStringLiteral("the app showed no picture within 60 s"));
    }

    // A second start hands an action to the running app; false when it cannot run it now.
    const auto action = [&](const QString& name) {
        QProcess second;
        second.setProcessEnvironment(appEnvironment);
        second.start(bin + QStringLiteral("/vistrel"), {QStringLiteral("--") + name});
        return second.waitForFinished(10'000) && second.exitCode() == 0;
    };
    const bool soundSwitched = action(QStringLiteral("audio"));
    const bool xdotool = !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
    // A key, then a short drag (touches down, moving and up) in the preview.
    const auto sendInput = [&] {
        if (!xdotool) {
            return;
        }
        // The preview's title is not ASCII, which xdotool's name search misses: walk the windows.
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--pid"),
                                                 QString::number(app.processId()),
                                                 QStringLiteral("--name"), QStringLiteral(".")});
        search.waitForFinished(5000);
        for (const QByteArray& id : search.readAll().split('\n')) {
            QProcess name;
            name.start(QStringLiteral("xdotool"),
                       {QStringLiteral("getwindowname"), QString::fromLatin1(id)});
            name.waitForFinished(5000);
            if (QString::fromUtf8(name.readAll()).contains(QStringLiteral("眼镜屏幕"))) {
                const QString window = QString::fromLatin1(id);
                QProcess::execute(QStringLiteral("xdotool"),
                                  {QStringLiteral("key"), QStringLiteral("--window"), window,
                                   QStringLiteral("Right"), QStringLiteral("mousemove"),
                                   QStringLiteral("--window"), window, QStringLiteral("200"),
                                   QStringLiteral("200"), QStringLiteral("mousedown"),
                                   QStringLiteral("1"), QStringLiteral("mousemove"),
                                   QStringLiteral("--window"), window, QStringLiteral("260"),
                                   QStringLiteral("210"), QStringLiteral("mouseup"),
                                   QStringLiteral("1")});
                return;
            }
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
    QList<qint64> children;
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
            for (const qint64 child : descendantsOf(app.processId())) {
                if (!children.contains(child)) {
                    children << child;
                }
            }
            const qint64 due = minuteStart + (tenth + 1) * 10'000;
            waitFor([&] { return clock.elapsed() >= due || app.state() == QProcess::NotRunning; },
                    11'000);
        }
        if (app.state() == QProcess::NotRunning) {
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
            if (!waitFor(showing, 60'000)) {
                return fail(QStringLiteral("no picture again within 60 s of the bridge cut; the "
                                           "app said:\n") +
                            readAll(statusLog));
            }
            // Idle pool threads end within 30 s; the settled figures must be back at the
            // first minute's.
            Usage settled = usageOf(app.processId());
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 40'000 &&
                   (settled.fds > baseline.fds || settled.threads > baseline.threads)) {
                waitFor([] { return false; }, 2000);
                settled = usageOf(app.processId());
            }
            fdsGrowth = std::max(fdsGrowth, settled.fds - baseline.fds);
            threadsGrowth = std::max(threadsGrowth, settled.threads - baseline.threads);
        }
    }
    const Usage end = usageOf(app.processId());

    // Quit the way a user does, then look for what was left behind.
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    const bool quit = app.waitForFinished(20'000) && app.exitCode() == 0;
    QStringList leftovers;
    // A child on its way out, or ended and not yet reaped by its new parent, is not left behind,
    // nor is a sanitizer build's symbolizer, which later children keep alive through its pipe.
    const auto running = [](qint64 pid) {
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.isEmpty() && stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2, 1) != "Z" &&
               !readAll(QStringLiteral("/proc/%1/cmdline").arg(pid))
                    .contains(QStringLiteral("llvm-symbolizer"));
    };
    waitFor([&] { return std::none_of(children.begin(), children.end(), running); }, 10'000);
    for (const qint64 child : children) {
        if (running(child)) {
            leftovers << QStringLiteral("process %1").arg(child);
        }
    }
    QDirIterator files(out + QStringLiteral("/sandbox"), QDir::Files, QDirIterator::Subdirectories);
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
    simulator.terminate();
    simulator.waitForFinished(20'000);
    pulse.terminate();
    pulse.waitForFinished(10'000);
    // The sound counts as on only when it reached the sound server.
    QString allLogs;
    for (const QString& path : pastLogs + QStringList{log}) {
        allLogs += readAll(path);
    }
    const bool sound = soundSwitched && allLogs.contains(QStringLiteral(" audio_first_packet ")) &&
                       !allLogs.contains(QStringLiteral(" audio_output_failed"));
    QProcess killServer;
    killServer.setProcessEnvironment(environment);
    killServer.start(QStringLiteral("adb"), {QStringLiteral("kill-server")});
    killServer.waitForFinished(10'000);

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
