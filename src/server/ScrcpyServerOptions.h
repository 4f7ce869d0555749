#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// What one scrcpy server session on the glasses is asked for, and the only writer of the shell
// line that starts it: the screen's video with control, the camera's video (optionally with head
// tracking), or the glasses' sound alone.
struct ScrcpyServerOptions {
    enum class Stream { screen, camera, audio };

    static ScrcpyServerOptions screen(QString scid);
    // `economy` asks for the lower bit rate, frame rate and size; `cameraId` for one camera.
    static ScrcpyServerOptions camera(QString scid, bool economy, std::optional<QString> cameraId,
                                      bool headTracking);
    static ScrcpyServerOptions audio(QString scid);

    Stream stream = Stream::screen;
    // Eight lower-case hexadecimal digits: names the socket and the server file.
    QString scid;
    // The protocol version the server is started with.
    QString version;
    // "h264" for video, "raw" (16-bit PCM) for sound.
    QString codec;
    // Video only.
    std::int64_t bitRate = 0;
    int maxFps = 0;
    int maxSize = 0;
    std::optional<QString> cameraId;
    bool headTracking = false;

    // Where the server file goes on the glasses.
    QString remoteFile() const;
    // The command line the glasses' shell runs.
    QString commandLine() const;
};
