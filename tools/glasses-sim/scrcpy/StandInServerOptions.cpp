/*
 * Turns the shell line that starts a scrcpy server into a set of options, or into the error text
 * to answer with. The line is split at blanks, its fixed head is checked token by token, and each
 * key=value pair after that is looked up in a table of setters that check the value and store it.
 * The table holds pointers to members rather than to an object, so one table, built on first use,
 * serves all parses. Parsing stops at the first problem, and the half-filled options are then
 * dropped.
 */
#include "scrcpy/StandInServerOptions.h"

#include "server/ScrcpyServerVersions.h"

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <map>

namespace {

const QString className = QStringLiteral("com.genymobile.scrcpy.Server");

// Only the exact lower-case words count, so "1" or "True" gives no value. That keeps a malformed
// flag apart from a valid false, which a plain bool could not do.
std::optional<bool> parseBool(const QString& value) {
    if (value == QLatin1String("true")) {
        return true;
    }
    if (value == QLatin1String("false")) {
        return false;
    }
    return std::nullopt;
}

// The whole text has to be a decimal number that fits an int: "8000000" passes, while "8M", an
// empty value and 3000000000 give no value.
std::optional<int> parseInt(const QString& value) {
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

using Setter = std::function<bool(StandInServerOptions&, const QString&)>;

// The lambda keeps just the member pointer and receives the options at call time. A value that
// does not parse leaves the field at its default and returns false, which parse() turns into an
// error.
Setter flag(bool StandInServerOptions::*field) {
    return [field](StandInServerOptions& options, const QString& value) {
        const auto parsed = parseBool(value);
        if (parsed) {
            options.*field = *parsed;
        }
        return parsed.has_value();
    };
}

Setter number(int StandInServerOptions::*field) {
    return [field](StandInServerOptions& options, const QString& value) {
        const auto parsed = parseInt(value);
        // Zero is let through because it is the default of maxFps and maxSize; negative numbers
        // are refused.
        if (parsed && *parsed >= 0) {
            options.*field = *parsed;
        }
        return parsed && *parsed >= 0;
    };
}

Setter oneOf(QString StandInServerOptions::*field, QStringList allowed) {
    // The list is captured by copy because the setter outlives this call inside the static table.
    // The comparison is case-sensitive, so "H264" is refused where "h264" is allowed.
    return [field, allowed](StandInServerOptions& options, const QString& value) {
        if (!allowed.contains(value)) {
            return false;
        }
        options.*field = value;
        return true;
    };
}

// Options a real server knows but whose effect the stand-in has no use for.
Setter accepted() {
    // The value is not looked at, so "display_id=abc" passes too. The key must still be known to
    // the accepted release, and the pair is still recorded in `given`.
    return [](StandInServerOptions&, const QString&) { return true; };
}

const std::map<QString, Setter>& setters() {
    static const std::map<QString, Setter> table = [] {
        std::map<QString, Setter> t;
        t[QStringLiteral("scid")] = [](StandInServerOptions& options, const QString& value) {
            bool ok = false;
            const qint64 id = value.toLongLong(&ok, 16);
            // The id is read as hexadecimal and must fit 31 bits, so 7fffffff is the largest one
            // taken and 80000000 is refused.
            if (!ok || id < 0 || id > 0x7FFFFFFF) {
                return false;
            }
            // Padding to eight digits gives one spelling per id: "1a2b" becomes "00001a2b", and
            // the socket name "scrcpy_00001a2b". An id of 0 becomes "00000000", which is not empty
            // and so still gets the suffix.
            options.scid = QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
            return true;
        };
        t[QStringLiteral("log_level")] =
            oneOf(&StandInServerOptions::logLevel,
                  {QStringLiteral("verbose"), QStringLiteral("debug"), QStringLiteral("info"),
                   QStringLiteral("warn"), QStringLiteral("error")});
        t[QStringLiteral("video")] = flag(&StandInServerOptions::video);
        t[QStringLiteral("audio")] = flag(&StandInServerOptions::audio);
        t[QStringLiteral("control")] = flag(&StandInServerOptions::control);
        t[QStringLiteral("video_codec")] =
            oneOf(&StandInServerOptions::videoCodec,
                  {QStringLiteral("h264"), QStringLiteral("h265"), QStringLiteral("av1")});
        t[QStringLiteral("audio_codec")] = oneOf(&StandInServerOptions::audioCodec,
                                                 {QStringLiteral("opus"), QStringLiteral("aac"),
                                                  QStringLiteral("flac"), QStringLiteral("raw")});
        t[QStringLiteral("video_source")] =
            oneOf(&StandInServerOptions::videoSource,
                  {QStringLiteral("display"), QStringLiteral("camera")});
        t[QStringLiteral("video_bit_rate")] = number(&StandInServerOptions::videoBitRate);
        t[QStringLiteral("max_fps")] = number(&StandInServerOptions::maxFps);
        t[QStringLiteral("max_size")] = number(&StandInServerOptions::maxSize);
        t[QStringLiteral("camera_id")] = [](StandInServerOptions& options, const QString& value) {
            options.cameraId = value;
            return !value.isEmpty();
        };
        t[QStringLiteral("tunnel_forward")] = flag(&StandInServerOptions::tunnelForward);
        t[QStringLiteral("send_device_meta")] = flag(&StandInServerOptions::sendDeviceMeta);
        t[QStringLiteral("send_dummy_byte")] = flag(&StandInServerOptions::sendDummyByte);
        t[QStringLiteral("send_codec_meta")] = flag(&StandInServerOptions::sendCodecMeta);
        // Shares its field with send_codec_meta, so if a line carries both keys, the later one
        // decides.
        t[QStringLiteral("send_stream_meta")] = flag(&StandInServerOptions::sendCodecMeta);
        t[QStringLiteral("send_frame_meta")] = flag(&StandInServerOptions::sendFrameMeta);
        for (const char* key : {"audio_source",
                                "audio_dup",
                                "audio_bit_rate",
                                "video_codec_options",
                                "audio_codec_options",
                                "video_encoder",
                                "audio_encoder",
                                "cleanup",
                                "clipboard_autosync",
                                "keep_active",
                                "downsize_on_error",
                                "power_on",
                                "stay_awake",
                                "show_touches",
                                "display_id",
                                "crop",
                                "angle",
                                "capture_orientation",
                                "power_off_on_close",
                                "screen_off_timeout",
                                "camera_size",
                                "camera_facing",
                                "camera_ar",
                                "camera_fps",
                                "camera_high_speed",
                                "camera_torch",
                                "camera_zoom",
                                "new_display",
                                "vd_destroy_content",
                                "vd_system_decorations",
                                "display_ime_policy",
                                "raw_stream",
                                "list_encoders",
                                "list_displays",
                                "list_cameras",
                                "list_camera_sizes",
                                "list_apps",
                                "require_audio"}) {
            t[QString::fromLatin1(key)] = accepted();
        }
        return t;
    }();
    return table;
}

} // namespace

QString StandInServerOptions::socketName() const {
    // The suffix depends on whether an scid was given at all, not on its value.
    return scid.isEmpty() ? QStringLiteral("scrcpy") : QStringLiteral("scrcpy_") + scid;
}

std::variant<StandInServerOptions, QString>
StandInServerOptions::parse(const QString& commandLine, const QString& acceptedVersion) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList tokens = commandLine.split(blanks, Qt::SkipEmptyParts);
    StandInServerOptions options;
    // The prefix counts only as the very first token. Removing it lets the fixed positions below
    // hold with or without it: 0 classpath, 1 app_process, 2 "/", 3 class, 4 version, 5 onwards
    // the options.
    if (!tokens.isEmpty() && tokens.front() == QLatin1String("QORVI_HEAD_TRACKING=1")) {
        options.headTracking = true;
        tokens.removeFirst();
    }
    const QString classpath = QStringLiteral("CLASSPATH=");
    // The size is tested first so that the indexing after it stays in range; an empty line ends
    // here as well. Four tokens are enough at this point, because a missing version gets its own
    // message further down.
    if (tokens.size() < 4 || !tokens[0].startsWith(classpath) ||
        tokens[1] != QLatin1String("app_process") || tokens[2] != QLatin1String("/")) {
        return QStringLiteral("usage: CLASSPATH=JAR app_process / CLASS VERSION [key=value...]");
    }
    options.jarPath = tokens[0].mid(classpath.size());
    if (tokens[3] != className) {
        return QStringLiteral("Error: Could not find class '%1'").arg(tokens[3]);
    }
    if (tokens.size() < 5) {
        return QStringLiteral("[server] ERROR: Missing client version");
    }
    // The versions must match as text, so "3.1" and "3.1.0" would count as different.
    if (tokens[4] != acceptedVersion) {
        return QStringLiteral(
                   "[server] ERROR: The server version (%1) does not match the client (%2)")
            .arg(acceptedVersion, tokens[4]);
    }
    for (qsizetype i = 5; i < tokens.size(); ++i) {
        const QString& token = tokens[i];
        const qsizetype equals = token.indexOf(QLatin1Char('='));
        // Refuses both a token without "=" (index -1) and one with an empty key (index 0). Only
        // the first "=" separates, so "a=b=c" has the value "b=c", and "crop=" has an empty value
        // that is left to the setter to judge.
        if (equals <= 0) {
            return QStringLiteral("[server] ERROR: Invalid key=value pair: \"%1\"").arg(token);
        }
        const QString key = token.left(equals);
        const QString value = token.mid(equals + 1);
        const auto setter = setters().find(key);
        // A real server of an older release only warns about an option it does not know and
        // goes on without it; the stand-in refuses, so that the app's handling shows.
        if (setter == setters().end() || !ScrcpyServerVersions::knows(acceptedVersion, key)) {
            return QStringLiteral("[server] ERROR: Unknown server option: %1").arg(key);
        }
        if (!setter->second(options, value)) {
            // Both texts go into one arg() call, so a "%1" inside the key or value is not taken
            // for a placeholder, as it could be with chained calls.
            return QStringLiteral("[server] ERROR: Invalid value for %1: \"%2\"").arg(key, value);
        }
        // Recorded only once the setter has agreed. A repeated key replaces the earlier entry,
        // just as its setter has overwritten the field, so the two stay in step.
        options.given.insert(key, value);
    }
    return options;
}
