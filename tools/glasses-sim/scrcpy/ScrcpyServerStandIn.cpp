/*
 * Turns the simulator's command-line flags into the settings of the simulated scrcpy server, and
 * each server command line into either a ScrcpyServerProcess or a refusal. The flags are declared
 * on a parser, read back from it into one Options value, and that value is copied into the
 * launcher, which passes it on to each process it starts. The launcher finishes its checks before
 * it builds a process, so a refused line never gets as far as ScrcpyServerProcess. Problems travel
 * as text in both halves: the flag reader returns it to its caller, while the launcher prints it
 * as the server's output and reports exit status 1.
 */
#include "scrcpy/ScrcpyServerStandIn.h"

#include "common/EventsLog.h"
#include "common/GlassesSandbox.h"
#include "common/SecondsOption.h"
#include "scrcpy/ScrcpyServerProcess.h"
#include "scrcpy/StandInServerOptions.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <map>

namespace {

// Reports a line the server refuses to run, as its console and exit status would.
std::unique_ptr<AppProcess> refuse(EventsLog& events, const AppProcessIO& io,
                                   const QString& reason) {
    // The event and the console text go out before exited(), so both are already there when the
    // exit is reported.
    events.write(QStringLiteral("server_exit"),
                 {{QStringLiteral("status"), 1}, {QStringLiteral("reason"), reason}});
    io.output((reason + QLatin1Char('\n')).toUtf8());
    io.exited(1);
    // A refused line has no process object; its exit was reported through io while the launcher
    // was still being called.
    return nullptr;
}

using StreamFault = ScrcpyServerStandIn::StreamFault;

// Maps the values of --stream-fault to the faults. The help text in addCommandLineOptions spells
// out the same names by hand, so a new entry has to be added there too.
const std::map<QString, StreamFault>& streamFaults() {
    static const std::map<QString, StreamFault> names{
        {QStringLiteral("bad-dummy"), StreamFault::badDummy},
        {QStringLiteral("huge-frame"), StreamFault::hugeFrame},
        {QStringLiteral("truncated"), StreamFault::truncated},
        {QStringLiteral("size-zero"), StreamFault::sizeZero},
        {QStringLiteral("size-8192"), StreamFault::size8192},
        {QStringLiteral("corrupt-slices"), StreamFault::corruptSlices},
        {QStringLiteral("no-config"), StreamFault::noConfig},
        {QStringLiteral("all-config"), StreamFault::allConfig},
        {QStringLiteral("server-crash"), StreamFault::serverCrash},
    };
    return names;
}

// An empty result means two things: the flag was absent, and error is untouched, or its value was
// no integer, and error says so. Callers have to look at error to tell them apart. A later failure
// overwrites the text of an earlier one.
std::optional<int> integer(const QCommandLineParser& parser, const QString& name, QString& error) {
    if (!parser.isSet(name)) {
        return std::nullopt;
    }
    bool ok = false;
    // There is no range check here: "-3" is accepted, while "2.5" and an empty value fail.
    const int value = parser.value(name).toInt(&ok);
    if (!ok) {
        error = QStringLiteral("--%1 needs an integer").arg(name);
        return std::nullopt;
    }
    return value;
}

} // namespace

// The returned launcher holds references to sandbox and events, which must outlive it, but its own
// copy of options, so every launch runs with the same faults. The checks go from parsing to jar,
// tunnel and codec, and the first that fails supplies the reason.
AppProcessLauncher ScrcpyServerStandIn::makeLauncher(const GlassesSandbox& sandbox,
                                                     EventsLog& events, Options options) {
    return [&sandbox, &events, options](const QString& commandLine,
                                        AppProcessIO io) -> std::unique_ptr<AppProcess> {
        // The result holds either the parsed options or the reason for refusing the line as a
        // QString.
        auto parsed = StandInServerOptions::parse(commandLine, options.serverVersion);
        if (auto* reason = std::get_if<QString>(&parsed)) {
            return refuse(events, io, *reason);
        }
        auto& server = std::get<StandInServerOptions>(parsed);
        // The command line names the jar by its path on the glasses, so it is mapped to a host
        // path before the file is looked up. The message quotes the path as the command line gave
        // it, not the host's.
        const auto jar = sandbox.hostPath(server.jarPath);
        if (!jar || !QFileInfo(*jar).isFile()) {
            return refuse(events, io,
                          QStringLiteral("Error: Could not find class "
                                         "'com.genymobile.scrcpy.Server' (no file %1)")
                              .arg(server.jarPath));
        }
        if (!server.tunnelForward) {
            return refuse(events, io,
                          QStringLiteral("[server] ERROR: Only tunnel_forward=true is served"));
        }
        // The codec counts only when video is asked for; a line without video passes whatever
        // codec it names.
        if (server.video && server.videoCodec != QLatin1String("h264")) {
            return refuse(events, io,
                          QStringLiteral("[server] ERROR: Could not find any encoder for %1")
                              .arg(server.videoCodec));
        }
        // The scid is validated hexadecimal, so the name is always a plain one.
        const QString socket = sandbox.socketPath(server.socketName()).value_or(QString());
        // The socket path has to be worked out before this statement, because server is moved from
        // here. The same goes for io, which the refusals above still need.
        return std::make_unique<ScrcpyServerProcess>(socket, std::move(server), options, events,
                                                     std::move(io));
    };
}

// Options with a third string take a value; the others are plain switches, read with isSet(). No
// default is given to the parser, so those quoted in the help text, such as 480x640 and 5.0.1,
// come from the initializers in Options and have to be kept in step by hand.
void ScrcpyServerStandIn::addCommandLineOptions(QCommandLineParser& parser) {
    parser.addOptions({
        {QStringLiteral("screen"),
         QStringLiteral("Size of the glasses' display (default 480x640)."), QStringLiteral("WxH")},
        {QStringLiteral("resize-after"),
         QStringLiteral("Turn the display after SECONDS, announcing the new video size."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("server-exit-early"),
         QStringLiteral("The scrcpy server prints a few lines and exits 1 before any byte.")},
        {QStringLiteral("stall-video-after"),
         QStringLiteral("Video stops flowing after SECONDS (0: not a single byte is sent)."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("late-camera-after"),
         QStringLiteral("Camera frames arrive 0.25 s after they were taken, from SECONDS on."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("stop-camera-after"),
         QStringLiteral("Camera video stops flowing after SECONDS."), QStringLiteral("SECONDS")},
        {QStringLiteral("head-tracking-fails"),
         QStringLiteral("The head-tracking camera server exits before it serves anything.")},
        {QStringLiteral("bad-codec"),
         QStringLiteral("The video stream announces a codec other than the one asked for.")},
        {QStringLiteral("tone-hz"),
         QStringLiteral("Pitch of the glasses' sound, left channel (default 440; the right one "
                        "plays 1.5 times it)."),
         QStringLiteral("HZ")},
        {QStringLiteral("tone-level"),
         QStringLiteral("Peak level of the sound as a fraction of full scale (default 0.244)."),
         QStringLiteral("FRACTION")},
        {QStringLiteral("audio-fault"),
         QStringLiteral("The audio server misbehaves: codec (announces opus), packet-size (a "
                        "packet of 6 bytes), late-header (codec identifier after 8 s), exit "
                        "(exits before serving)."),
         QStringLiteral("KIND")},
        {QStringLiteral("stream-fault"),
         QStringLiteral("The screen's video stream breaks: bad-dummy (its first byte is 1), "
                        "or, after its first second, huge-frame (a frame header announcing 2^31 "
                        "bytes), truncated (half a frame, then the connection closes), size-zero "
                        "or size-8192 (a size announcement of 0x640 or 8192x8192), "
                        "corrupt-slices (garbage slices from then on), no-config (a new size "
                        "announcement, then frames without their parameter sets), all-config "
                        "(every frame flagged as configuration from then on), server-crash (the "
                        "server dies with status 1)."),
         QStringLiteral("NAME")},
        {QStringLiteral("busy"),
         QStringLiteral("Moving detail behind the HUD that costs the video bit rate asked for.")},
        {QStringLiteral("timecode"),
         QStringLiteral("A strip of cells at the top of every picture carries its creation time "
                        "(monotonic clock) for vistrel-probe-screen.")},
        {QStringLiteral("device-name-hex"),
         QStringLiteral("The raw bytes of the video stream's device name field in hexadecimal, "
                        "at most 64, padded with zeros (empty: no name); --device-name stays the "
                        "glasses' model elsewhere."),
         QStringLiteral("HEX")},
        {QStringLiteral("server-version"),
         QStringLiteral("Client version the scrcpy server accepts (default 5.0.1)."),
         QStringLiteral("V")},
        {QStringLiteral("thermal"),
         QStringLiteral("Thermal status the glasses report (dumpsys thermalservice)."),
         QStringLiteral("N")},
        {QStringLiteral("launcher-state"),
         QStringLiteral("What the launcher-menu script prints on the glasses."),
         QStringLiteral("N")},
    });
}

// Starts from the defaults and overwrites what the flags set. Values checked in place return their
// message at once, whereas the helpers that are handed error leave theirs for the test at the end.
// With a bad --thermal and a bad --screen, the caller therefore hears about --screen.
std::variant<ScrcpyServerStandIn::Options, QString>
ScrcpyServerStandIn::optionsFromParser(const QCommandLineParser& parser) {
    Options options;
    QString error;
    if (parser.isSet(QStringLiteral("screen"))) {
        // At most four digits a side keeps toInt() from overflowing; the limit of 4096 is checked
        // below.
        static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4})x(\\d{1,4})$"));
        const auto match = pattern.match(parser.value(QStringLiteral("screen")));
        // Text that doesn't match becomes a default QSize, which counts as empty, so the test
        // below rejects it together with zero sides.
        const QSize size = match.hasMatch()
                               ? QSize(match.captured(1).toInt(), match.captured(2).toInt())
                               : QSize();
        // 480x640 passes; 0x640 fails as empty, 481x640 as odd and 4098x640 as too wide.
        if (size.isEmpty() || size.width() % 2 || size.height() % 2 || size.width() > 4096 ||
            size.height() > 4096) {
            return QStringLiteral("--screen needs an even WxH of at most 4096x4096");
        }
        options.screen = size;
    }
    options.resizeAfter = secondsOption(parser, QStringLiteral("resize-after"), error);
    options.stallVideoAfter = secondsOption(parser, QStringLiteral("stall-video-after"), error);
    options.serverExitEarly = parser.isSet(QStringLiteral("server-exit-early"));
    options.lateCameraAfter = secondsOption(parser, QStringLiteral("late-camera-after"), error);
    options.stopCameraAfter = secondsOption(parser, QStringLiteral("stop-camera-after"), error);
    options.headTrackingFails = parser.isSet(QStringLiteral("head-tracking-fails"));
    options.badCodec = parser.isSet(QStringLiteral("bad-codec"));
    if (parser.isSet(QStringLiteral("stream-fault"))) {
        const auto fault = streamFaults().find(parser.value(QStringLiteral("stream-fault")));
        if (fault == streamFaults().end()) {
            QStringList names;
            // The message is built from the lookup table itself, so it can't miss an entry. The
            // map is sorted by name, which makes the list run from all-config to truncated.
            for (const auto& [name, value] : streamFaults()) {
                names << name;
            }
            return QStringLiteral("--stream-fault needs one of: ") +
                   names.join(QStringLiteral(", "));
        }
        options.streamFault = fault->second;
    }
    if (parser.isSet(QStringLiteral("tone-hz"))) {
        bool ok = false;
        options.audio.hz = parser.value(QStringLiteral("tone-hz")).toDouble(&ok);
        if (!ok || options.audio.hz < 20 || options.audio.hz > 12000) {
            return QStringLiteral("--tone-hz needs a pitch from 20 to 12000");
        }
    }
    if (parser.isSet(QStringLiteral("tone-level"))) {
        bool ok = false;
        options.audio.level = parser.value(QStringLiteral("tone-level")).toDouble(&ok);
        if (!ok || options.audio.level < 0 || options.audio.level > 1) {
            return QStringLiteral("--tone-level needs a fraction from 0 to 1");
        }
    }
    if (parser.isSet(QStringLiteral("audio-fault"))) {
        // The accepted names belong to AudioTone; the list in the message is a hand-written copy
        // that has to follow them.
        const auto fault = AudioTone::faultNamed(parser.value(QStringLiteral("audio-fault")));
        if (!fault) {
            return QStringLiteral("--audio-fault is one of codec, packet-size, late-header, exit");
        }
        options.audio.fault = *fault;
    }
    options.busy = parser.isSet(QStringLiteral("busy"));
    options.timecode = parser.isSet(QStringLiteral("timecode"));
    if (parser.isSet(QStringLiteral("device-name-hex"))) {
        // Matching digits in pairs rejects an odd count, and 64 pairs are the 64 bytes of the
        // field. An empty value matches as well: deviceNameField is then set but empty, which
        // differs from the flag being absent.
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2}){0,64}$"));
        const QString value = parser.value(QStringLiteral("device-name-hex"));
        if (!hex.match(value).hasMatch()) {
            return QStringLiteral("--device-name-hex needs at most 64 bytes in hexadecimal");
        }
        // fromHex() skips characters that aren't hexadecimal instead of failing, so the pattern
        // has to be checked first. "41C3" becomes the two bytes 0x41 and 0xC3.
        options.deviceNameField = QByteArray::fromHex(value.toLatin1());
    }
    if (parser.isSet(QStringLiteral("server-version"))) {
        options.serverVersion = parser.value(QStringLiteral("server-version"));
    }
    // value_or() keeps the default for an absent flag and for a malformed one; the latter is
    // caught through error below.
    options.thermalStatus =
        integer(parser, QStringLiteral("thermal"), error).value_or(options.thermalStatus);
    options.launcherState =
        integer(parser, QStringLiteral("launcher-state"), error).value_or(options.launcherState);
    // This has to stay behind the last call that is handed error, or a bad value would silently
    // turn into its default.
    if (!error.isEmpty()) {
        return error;
    }
    return options;
}
