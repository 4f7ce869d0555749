/*
 * Fills in the options for a screen, camera or audio session and turns them into the shell line
 * that starts the server. The camera set is the screen set with some fields replaced, while the
 * audio set starts from the defaults. The line is built from a shared head, then branches on the
 * stream. File name and line are worked out afresh from the fields on each call, so the stream and
 * scid must stay the same from push to removal, whereas the version may change for a relaunch.
 */
#include "server/ScrcpyServerOptions.h"

#include "server/ScrcpyServerVersions.h"

#include <QRegularExpression>

namespace {

// Values end up in a shell command line on the glasses: anything but a plain token is quoted so
// that it stays one word there.
QString shellWord(const QString& text) {
    // The + keeps empty text from matching, so it comes back as a pair of quotes.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (plain.match(text).hasMatch()) {
        return text;
    }
    QString quoted = text;
    // A shell has no escape inside single quotes, so each one closes the quoting, adds an escaped
    // quote and reopens it: a'b becomes 'a'\''b'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString streamWord(ScrcpyServerOptions::Stream stream) {
    switch (stream) {
    case ScrcpyServerOptions::Stream::screen:
        return QStringLiteral("screen");
    case ScrcpyServerOptions::Stream::camera:
        return QStringLiteral("camera");
    case ScrcpyServerOptions::Stream::audio:
        break;
    }
    return QStringLiteral("audio");
}

} // namespace

ScrcpyServerOptions ScrcpyServerOptions::screen(QString scid) {
    ScrcpyServerOptions options;
    options.scid = std::move(scid);
    options.version = ScrcpyServerVersions::protocol;
    options.codec = QStringLiteral("h264");
    options.bitRate = 12000000;
    options.maxFps = 30;
    return options;
}

ScrcpyServerOptions ScrcpyServerOptions::camera(QString scid, bool economy,
                                                std::optional<QString> cameraId,
                                                bool headTracking) {
    // Keeps the scid, protocol version and h264 codec from the screen set.
    ScrcpyServerOptions options = screen(std::move(scid));
    options.stream = Stream::camera;
    options.bitRate = economy ? 2000000 : 3000000;
    options.maxFps = economy ? 15 : 24;
    options.maxSize = economy ? 960 : 1280;
    options.cameraId = std::move(cameraId);
    options.headTracking = headTracking;
    return options;
}

ScrcpyServerOptions ScrcpyServerOptions::audio(QString scid) {
    ScrcpyServerOptions options;
    options.stream = Stream::audio;
    options.scid = std::move(scid);
    options.version = ScrcpyServerVersions::protocol;
    options.codec = QStringLiteral("raw");
    return options;
}

QString ScrcpyServerOptions::remoteFile() const {
    // Screen with scid 0123abcd gives /data/local/tmp/qorvi-screen-0123abcd.jar; the stream word
    // keeps sessions of different kinds apart even under one scid.
    return QStringLiteral("/data/local/tmp/qorvi-%1-%2.jar").arg(streamWord(stream), scid);
}

QString ScrcpyServerOptions::commandLine() const {
    // The camera build reads the variable before the server's own options.
    QString line = headTracking ? QStringLiteral("QORVI_HEAD_TRACKING=1 ") : QString();
    // Assignments ahead of app_process become its environment, so they have to come first; the
    // version precedes the key=value options because the server reads it as its first argument.
    line += QStringLiteral("CLASSPATH=%1 app_process / com.genymobile.scrcpy.Server %2 scid=%3")
                .arg(remoteFile(), version, scid);
    if (stream == Stream::audio) {
        // Only the PCM stream: no dummy byte or device name before the codec identifier, and the
        // sound keeps playing on the glasses.
        return line + QStringLiteral(" log_level=warn tunnel_forward=true cleanup=false "
                                     "video=false control=false audio=true audio_codec=%1 "
                                     "audio_source=playback audio_dup=true "
                                     "send_device_meta=false send_dummy_byte=false")
                          .arg(codec);
    }
    line += QStringLiteral(" log_level=info audio=false tunnel_forward=true cleanup=false "
                           "clipboard_autosync=false video_codec=%1 video_bit_rate=%2 "
                           "video_codec_options=i-frame-interval:int=1")
                .arg(codec)
                .arg(bitRate);
    if (stream == Stream::screen) {
        return line + QStringLiteral(" control=true keep_active=true max_fps=%1 max_size=%2 "
                                     "downsize_on_error=false")
                          .arg(maxFps)
                          .arg(maxSize);
    }
    line += QStringLiteral(" video_source=camera control=false max_fps=%1 max_size=%2")
                .arg(maxFps)
                .arg(maxSize);
    // Without an id the option is left out and the server picks the camera.
    if (cameraId) {
        line += QStringLiteral(" camera_id=") + shellWord(*cameraId);
    }
    return line;
}
