/*
 * Builds the shell command lines that start a screen, camera or audio server, and the device paths
 * of the jars they run from. Each is a pure function of its arguments. The scid lands both in the
 * jar path and in the scid option, so the file pushed and the server started must be given the
 * same one.
 */
#pragma once

#include <QString>

// The server command lines exactly as the desktop sends them.
namespace ServerCommandLines {

inline QString screenJar(const QString& scid) {
    return QStringLiteral("/data/local/tmp/qorvi-screen-%1.jar").arg(scid);
}

inline QString audioJar(const QString& scid) {
    return QStringLiteral("/data/local/tmp/qorvi-audio-%1.jar").arg(scid);
}

inline QString trackPrefix(const QString& scid) {
    // Ends in an open video_bit_rate=, so what a caller appends must begin with the number. Both
    // arguments go in with one arg() call, so a percent sign in the first is not taken for a
    // placeholder.
    return QStringLiteral("CLASSPATH=%1 app_process / com.genymobile.scrcpy.Server 5.0.1 scid=%2 "
                          "log_level=info audio=false tunnel_forward=true cleanup=false "
                          "clipboard_autosync=false video_codec=h264 video_bit_rate=")
        .arg(screenJar(scid), scid);
}

inline QString screen(const QString& scid) {
    return trackPrefix(scid) +
           QStringLiteral("12000000 video_codec_options=i-frame-interval:int=1 control=true "
                          "keep_active=true max_fps=30 max_size=0 downsize_on_error=false");
}

// The arg() calls bind to the second literal before the prefix is joined on, so %1 is the bit rate
// here and not the jar. Economy yields "2000000 ... max_fps=15 max_size=960".
inline QString camera(const QString& scid, bool economy, bool headTracking) {
    const QString line =
        trackPrefix(scid) +
        QStringLiteral("%1 video_codec_options=i-frame-interval:int=1 video_source=camera "
                       "control=false max_fps=%2 max_size=%3 camera_id=0")
            .arg(economy ? 2000000 : 3000000)
            .arg(economy ? 15 : 24)
            .arg(economy ? 960 : 1280);
    // The assignment must stand before the command, where the shell puts it into the server's
    // environment next to CLASSPATH.
    return headTracking ? QStringLiteral("QORVI_HEAD_TRACKING=1 ") + line : line;
}

// Turns off the dummy byte and the device name, which the video lines leave at their defaults.
inline QString audio(const QString& scid) {
    return QStringLiteral("CLASSPATH=%1 app_process / com.genymobile.scrcpy.Server 5.0.1 scid=%2 "
                          "log_level=warn tunnel_forward=true cleanup=false video=false "
                          "control=false audio=true audio_codec=raw audio_source=playback "
                          "audio_dup=true send_device_meta=false send_dummy_byte=false")
        .arg(audioJar(scid), scid);
}

} // namespace ServerCommandLines
