/*
 * Pins the full shell command and the remote file name that the options give for the screen,
 * camera and audio streams. The factory functions fill in the options, and commandLine and
 * remoteFile turn them into text. The comparison is of whole strings, so the order of the options
 * and the blanks between them count as well. A second test changes the version on finished options
 * and expects the rest of the line to stay.
 */
#include "server/ScrcpyServerOptions.h"

#include <gtest/gtest.h>

// The glasses' shell runs exactly these lines; the server files are named by stream and session.
TEST(ScrcpyServerOptions, CommandLineAndServerFileOfEachStream) {
    const QString scid = QStringLiteral("0000abcd");
    // The part that the screen and camera lines share, with the bit rate left open as %1. It
    // starts with a blank because it is appended to the CLASSPATH assignment.
    const QString video =
        " app_process / com.genymobile.scrcpy.Server 5.0.1 scid=0000abcd log_level=info "
        "audio=false tunnel_forward=true cleanup=false clipboard_autosync=false video_codec=h264 "
        "video_bit_rate=%1 video_codec_options=i-frame-interval:int=1";
    struct Case {
        const char* name;
        ScrcpyServerOptions options;
        QString file;
        QString line;
    };
    // Economy lowers the camera from 24 to 15 frames, from 1280 to 960 and from 3000000 to 2000000
    // bits. Head tracking adds a variable ahead of CLASSPATH, and without a camera id the option
    // is left out. An id with other characters is put in single quotes, and a quote within it
    // becomes '\'' (close, escaped quote, reopen), so the shell hands the whole id over as one
    // word.
    const Case cases[] = {
        {"screen", ScrcpyServerOptions::screen(scid), "/data/local/tmp/qorvi-screen-0000abcd.jar",
         "CLASSPATH=/data/local/tmp/qorvi-screen-0000abcd.jar" + video.arg(12000000) +
             " control=true keep_active=true max_fps=30 max_size=0 downsize_on_error=false"},
        {"camera, economy, head tracking",
         ScrcpyServerOptions::camera(scid, true, QStringLiteral("1"), true),
         "/data/local/tmp/qorvi-camera-0000abcd.jar",
         "QORVI_HEAD_TRACKING=1 CLASSPATH=/data/local/tmp/qorvi-camera-0000abcd.jar" +
             video.arg(2000000) +
             " video_source=camera control=false max_fps=15 max_size=960 camera_id=1"},
        {"camera, default camera, no head tracking",
         ScrcpyServerOptions::camera(scid, false, std::nullopt, false),
         "/data/local/tmp/qorvi-camera-0000abcd.jar",
         "CLASSPATH=/data/local/tmp/qorvi-camera-0000abcd.jar" + video.arg(3000000) +
             " video_source=camera control=false max_fps=24 max_size=1280"},
        {"camera id that is no plain word",
         ScrcpyServerOptions::camera(scid, false, QStringLiteral("0'; reboot"), false),
         "/data/local/tmp/qorvi-camera-0000abcd.jar",
         "CLASSPATH=/data/local/tmp/qorvi-camera-0000abcd.jar" + video.arg(3000000) +
             " video_source=camera control=false max_fps=24 max_size=1280 "
             "camera_id='0'\\''; reboot'"},
        {"audio", ScrcpyServerOptions::audio(scid), "/data/local/tmp/qorvi-audio-0000abcd.jar",
         "CLASSPATH=/data/local/tmp/qorvi-audio-0000abcd.jar app_process / "
         "com.genymobile.scrcpy.Server 5.0.1 scid=0000abcd log_level=warn tunnel_forward=true "
         "cleanup=false video=false control=false audio=true audio_codec=raw "
         "audio_source=playback audio_dup=true send_device_meta=false send_dummy_byte=false"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.options.remoteFile(), c.file) << c.name;
        EXPECT_EQ(c.options.commandLine(), c.line) << c.name;
    }
}

// A user's own server of another release is started with the version it names, nothing else
// changed.
TEST(ScrcpyServerOptions, AnotherVersionChangesOnlyTheVersion) {
    ScrcpyServerOptions options = ScrcpyServerOptions::screen(QStringLiteral("0000abcd"));
    QString expected = options.commandLine();
    // The pattern takes in the class name and both blanks, so nothing but the version can match.
    expected.replace(QStringLiteral(".Server 5.0.1 "), QStringLiteral(".Server 4.1 "));
    // Set after a first commandLine call, so the line has to be built anew from the current fields
    // on each call.
    options.version = QStringLiteral("4.1");
    EXPECT_EQ(options.commandLine(), expected);
}
