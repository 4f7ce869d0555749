// vistrel-glasses-sim: the phone bridge and the glasses in one process, for trying the desktop
// app without either and for its end-to-end tests.
#include "bridge/DesktopScan.h"
#include "bridge/GlassesSimulator.h"
#include "bridge/PairingPayload.h"
#include "common/SecondsOption.h"
#include "platform/SerialQueue.h"
#include "platform/TerminationSignals.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// None comes back both for an absent option and for a malformed one. Only the malformed case fills
// error, so callers can read several options in a row and test error once afterwards.
std::optional<std::chrono::milliseconds> seconds(const QCommandLineParser& parser,
                                                 const QString& name, QString& error) {
    const auto value = secondsOption(parser, name, error);
    if (!value) {
        return std::nullopt;
    }
    // The cast drops any fraction of a millisecond: 1.5 becomes 1500 ms, while 0.0004 becomes 0
    // ms, which is still a set value and not the same as none.
    return std::chrono::milliseconds(static_cast<qint64>(*value * 1000));
}

// A short write counts as a failure, as does a file that cannot be opened. Truncate discards what
// an earlier run left, so a shorter text has no old tail behind it.
bool writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// SIGUSR1 cuts every tunnel connection, as a lost network would, so a long run can ask for a
// reconnect when it likes. Blocked before any thread starts, so only the signalfd receives it.
int blockCutSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Non-blocking mode lets the reading loop in main stop once no signal is left instead of
    // hanging the event loop. A result of -1 makes main skip the notifier; SIGUSR1 then stays
    // blocked and cuts nothing.
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Hands status back so that main can report and return in one statement. Status 2 stands for a bad
// command line, 1 for a failure while setting up or starting.
int fail(const QString& message, int status) {
    std::fprintf(stderr, "vistrel-glasses-sim: %s\n", qPrintable(message));
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, because threads inherit the signal mask of the
    // thread that creates them. A thread started earlier would still take SIGUSR1 with its default
    // action, which ends the process.
    const int cutSignal = blockCutSignal();
    // The simulator never shows a window; its pictures are drawn off screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Qt picks its platform plugin while QGuiApplication is constructed, so setting this any
        // later would have no effect. A value already in the environment wins.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vistrel-glasses-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated phone bridge and glasses for Vistrel. Writes DIR/pairing.txt (the pairing\n"
        "payload), DIR/pairing.png (its QR code), DIR/events.jsonl (what the desktop did) and\n"
        "DIR/ready once every service listens; the glasses' storage is DIR/sandbox, removed at\n"
        "exit. SIGUSR1 cuts every tunnel connection, as a lost network would. Runs until SIGINT\n"
        "or SIGTERM."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("phone"),
         QStringLiteral("The phone's IPv4 address(es), comma-separated, for the tunnel (37843) and "
                        "input (37844) services (default 127.0.0.1)."),
         QStringLiteral("ADDRESS")},
        {QStringLiteral("out"), QStringLiteral("Folder for the files above (required)."),
         QStringLiteral("DIR")},
        {QStringLiteral("adb-listen"),
         QStringLiteral("Also serve the glasses' debug bridge without TLS on 127.0.0.1:PORT."),
         QStringLiteral("PORT")},
        {QStringLiteral("device-name"),
         QStringLiteral("The glasses' model name (default Tavik Glasses)."),
         QStringLiteral("NAME")},
        {QStringLiteral("unauthorized-seconds"),
         QStringLiteral("Fault: the glasses stay unauthorized for N seconds after start."),
         QStringLiteral("N")},
        {QStringLiteral("storage-limit"),
         QStringLiteral("Fault: the glasses' storage takes no file larger than BYTES (a larger "
                        "push fails with \"No space left on device\", a larger install with "
                        "INSTALL_FAILED_INSUFFICIENT_STORAGE)."),
         QStringLiteral("BYTES")},
        {QStringLiteral("stall-push-after"),
         QStringLiteral("Fault: a push stops being read after BYTES, as over a stuck network."),
         QStringLiteral("BYTES")},
        {QStringLiteral("input-script"),
         QStringLiteral("The phone user's actions, sent on the input service: a file, or - for "
                        "standard input. One per line: touch down|move|up X Y W H, temple "
                        "back|left|right|confirm, swipe left|right, wake, menu, sleep MS."),
         QStringLiteral("FILE")},
        {QStringLiteral("refuse-secret"),
         QStringLiteral("Fault: refuse every pairing secret (refusal byte, then close).")},
        {QStringLiteral("wrong-acceptance"),
         QStringLiteral("Fault: accept the secret but answer a byte other than the acceptance "
                        "byte.")},
        {QStringLiteral("silent-bridge"),
         QStringLiteral("Fault: complete TLS and read the secret, never answer.")},
        {QStringLiteral("drop-after"),
         QStringLiteral("Fault: cut the first tunnel relay SECONDS after its acceptance (once)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("drop-for-good"),
         QStringLiteral("Fault, with --drop-after: after the cut the bridge is gone (nothing "
                        "listens any more).")},
        {QStringLiteral("pause-stream-after"),
         QStringLiteral("Fault: once, SECONDS after an acceptance, hold the glasses-to-desktop "
                        "bytes back for --pause-stream-for."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("pause-stream-for"),
         QStringLiteral("How long the pause lasts (default 1 second)."), QStringLiteral("SECONDS")},
        {QStringLiteral("scan-desktop"),
         QStringLiteral("Act as the phone scanning the desktop's code: read its invitation (the "
                        "\"tavik-desktop/1|...\" text, or a picture of its QR code), send the "
                        "pairing code sealed and check the acknowledgement; then serve as usual."),
         QStringLiteral("PAYLOAD-or-PNG")},
        {QStringLiteral("scan-wrong-key"),
         QStringLiteral("Fault, with --scan-desktop: seal the pairing code under another key.")},
        {QStringLiteral("scan-short"),
         QStringLiteral("Fault, with --scan-desktop: send one byte less than the message, then "
                        "wait.")},
        {QStringLiteral("scan-silent"),
         QStringLiteral("Fault, with --scan-desktop: connect and send nothing.")},
        {QStringLiteral("scan-after"),
         QStringLiteral("With --scan-desktop: scan SECONDS after start (a late scan)."),
         QStringLiteral("SECONDS")},
    });
    // These options must be registered before process(), which ends the program with a message
    // when it meets an option it does not know.
    ScrcpyServerStandIn::addCommandLineOptions(parser);
    parser.process(application);

    if (!parser.isSet(QStringLiteral("out"))) {
        return fail(QStringLiteral("--out DIR is required"), 2);
    }
    GlassesSimulator::Options options;
    // Shared by the option readers below. Most of them only fill it and carry on, and the single
    // test after the last one turns it into an exit.
    QString error;
    if (parser.isSet(QStringLiteral("phone"))) {
        options.addresses =
            parser.value(QStringLiteral("phone")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    }
    if (parser.isSet(QStringLiteral("device-name"))) {
        options.deviceName = parser.value(QStringLiteral("device-name"));
    }
    if (parser.isSet(QStringLiteral("unauthorized-seconds"))) {
        bool ok = false;
        // toInt clears ok for text such as "1.5" or a number too large for an int, so those are
        // refused along with negative values.
        options.unauthorizedSeconds =
            parser.value(QStringLiteral("unauthorized-seconds")).toInt(&ok);
        if (!ok || options.unauthorizedSeconds < 0) {
            return fail(QStringLiteral("--unauthorized-seconds needs a whole number"), 2);
        }
    }
    // Each flag is paired with a pointer to the field it fills, so both byte counts share one
    // check. Zero is accepted; a field whose flag is absent is not touched.
    for (const auto& [flag, field] :
         {std::pair{QStringLiteral("storage-limit"), &options.storageLimitBytes},
          std::pair{QStringLiteral("stall-push-after"), &options.stallPushAfterBytes}}) {
        if (parser.isSet(flag)) {
            bool ok = false;
            *field = parser.value(flag).toLongLong(&ok);
            if (!ok || **field < 0) {
                return fail(QStringLiteral("--%1 needs a number of bytes").arg(flag), 2);
            }
        }
    }
    if (parser.isSet(QStringLiteral("adb-listen"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("adb-listen")).toUInt(&ok);
        // The range is checked before the narrowing cast below, which would otherwise wrap: 70000
        // would turn into port 4464.
        if (!ok || port == 0 || port > 65535) {
            return fail(QStringLiteral("--adb-listen needs a port number"), 2);
        }
        options.adbListenPort = static_cast<quint16>(port);
    }
    // Without the flag, value() returns an empty string, as the option declares no default.
    options.inputScript = parser.value(QStringLiteral("input-script"));
    PhoneBridge::Faults& faults = options.faults;
    faults.refuseSecret = parser.isSet(QStringLiteral("refuse-secret"));
    faults.wrongAcceptance = parser.isSet(QStringLiteral("wrong-acceptance"));
    faults.silentBridge = parser.isSet(QStringLiteral("silent-bridge"));
    faults.dropAfter = seconds(parser, QStringLiteral("drop-after"), error);
    faults.dropForGood = parser.isSet(QStringLiteral("drop-for-good"));
    faults.pauseStreamAfter = seconds(parser, QStringLiteral("pause-stream-after"), error);
    // The field's own default is passed as the fallback, so an absent flag leaves the pause length
    // as it was. A malformed value falls back too, but error then stops the program before it is
    // used.
    faults.pauseStreamFor =
        seconds(parser, QStringLiteral("pause-stream-for"), error).value_or(faults.pauseStreamFor);
    DesktopScan::Faults scanFaults{
        .wrongKey = parser.isSet(QStringLiteral("scan-wrong-key")),
        .shortMessage = parser.isSet(QStringLiteral("scan-short")),
        .silent = parser.isSet(QStringLiteral("scan-silent")),
        .delay = seconds(parser, QStringLiteral("scan-after"), error),
    };
    std::optional<DesktopScan::Invitation> invitation;
    // The invitation is read here, ahead of any service, so an unreadable one ends the run as a
    // command-line error and not as a failed scan later on.
    if (parser.isSet(QStringLiteral("scan-desktop"))) {
        invitation =
            DesktopScan::Invitation::read(parser.value(QStringLiteral("scan-desktop")), error);
    }
    // The result holds either an error text or the finished options, and exactly one of the two
    // branches below applies.
    auto scrcpy = ScrcpyServerStandIn::optionsFromParser(parser);
    if (const QString* scrcpyError = std::get_if<QString>(&scrcpy)) {
        error = *scrcpyError;
    } else {
        options.scrcpy = std::get<ScrcpyServerStandIn::Options>(scrcpy);
    }
    // Last point at which a bad option ends the run. The output folder is touched only after it,
    // so a mistyped command leaves the files of an earlier run alone.
    if (!error.isEmpty()) {
        return fail(error, 2);
    }

    const QDir out(parser.value(QStringLiteral("out")));
    if (!QDir().mkpath(out.path())) {
        return fail(QStringLiteral("cannot make %1").arg(out.path()), 1);
    }
    const QString readyPath = out.filePath(QStringLiteral("ready"));
    // A ready file left by a run that was killed would tell a waiting test that the services
    // listen when they do not. The old log goes as well, because EventsLog appends and would put
    // new events behind old ones.
    QFile::remove(readyPath);
    QFile::remove(out.filePath(QStringLiteral("events.jsonl")));
    options.eventsLogPath = out.filePath(QStringLiteral("events.jsonl"));
    options.sandboxRoot = out.filePath(QStringLiteral("sandbox"));

    // Leaving through the event loop, not by the signals' default action, lets main reach the
    // cleanup after exec().
    if (!TerminationSignals::watch(&application, [] { QCoreApplication::quit(); })) {
        return fail(QStringLiteral("cannot watch for SIGTERM and SIGINT"), 1);
    }

    GlassesSimulator simulator(options);
    if (cutSignal >= 0) {
        // The notifier fires from the event loop, so a SIGUSR1 that arrives before exec() waits in
        // the descriptor until the loop runs.
        auto* notifier = new QSocketNotifier(cutSignal, QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application,
                         [&simulator, cutSignal] {
                             signalfd_siginfo info{};
                             // Reads until nothing is pending. Signals of one kind do not queue,
                             // so several SIGUSR1 sent before a read may cause just one cut.
                             while (::read(cutSignal, &info, sizeof info) == sizeof info) {
                                 simulator.cutTunnels();
                             }
                         });
    }
    if (!simulator.start(error)) {
        return fail(error, 1);
    }
    const QString payload = simulator.payload();
    const QImage code = PairingPayload::qrImage(payload);
    // The text is written first, then the picture. A null image means the payload could not be
    // drawn as a QR code and is treated like a failed write. From here on the simulator is
    // running, so each early return stops it first.
    if (!writeFile(out.filePath(QStringLiteral("pairing.txt")), payload.toUtf8()) ||
        code.isNull() || !code.save(out.filePath(QStringLiteral("pairing.png")))) {
        simulator.stop();
        return fail(QStringLiteral("cannot write the pairing files into %1").arg(out.path()), 1);
    }
    // Written after both pairing files, so whoever waits for this file to appear can read those
    // two straight away.
    if (!writeFile(readyPath, QByteArray("ready\n"))) {
        simulator.stop();
        return fail(QStringLiteral("cannot write %1").arg(readyPath), 1);
    }
    // The payload holds the pairing secret: it stays in the files, never on the terminal.
    std::printf("pairing code in %s\nready\n",
                qPrintable(QDir::toNativeSeparators(out.filePath(QStringLiteral("pairing.png")))));
    // Output to a pipe is buffered in blocks; without the flush, a parent process waiting for the
    // "ready" line would not get it while the simulator runs.
    std::fflush(stdout);

    // The queue is declared ahead of the scan that works on it, so that on any exit the scan is
    // destroyed first. Both stay null without --scan-desktop.
    std::unique_ptr<SerialQueue> scanQueue;
    std::unique_ptr<DesktopScan> scan;
    if (invitation) {
        scanQueue = std::make_unique<SerialQueue>("com.qorvi.vistrel.sim.scan");
        // The invitation is moved into the scan and must not be used after this statement.
        scan = std::make_unique<DesktopScan>(
            *scanQueue, simulator.eventsLog(), std::move(*invitation), simulator.pairingCode(),
            scanFaults, [](bool acknowledged, const QString& detail) {
                std::printf("desktop scan %s: %s\n", acknowledged ? "paired" : "failed",
                            qPrintable(detail));
                std::fflush(stdout);
            });
        // Started after the ready file is written, so the services already listen when the desktop
        // receives the pairing code.
        scan->start();
    }

    // Blocks until a termination signal calls quit(). Signal cuts are also handled inside this
    // call.
    const int status = QCoreApplication::exec();
    // The order matters: the scan was given the queue and the simulator's log, so it goes first,
    // then the queue, and the simulator stops last.
    scan.reset();
    scanQueue.reset();
    simulator.stop();
    // Removed on a normal exit so that the file does not outlast the services it announces.
    QFile::remove(readyPath);
    return status;
}
