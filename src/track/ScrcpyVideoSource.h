#pragma once

#include <QString>
#include <optional>

// The video a track asks the scrcpy server for: the glasses' screen, or their camera.
struct ScrcpyVideoSource {
    enum class Kind { screen, camera };

    static ScrcpyVideoSource screen();
    static ScrcpyVideoSource camera(bool economy, std::optional<QString> id);

    Kind kind = Kind::screen;
    bool economy = false;
    std::optional<QString> id;

    std::int64_t bitRate() const;
    // The source-specific tail of the server's command line.
    QString configuration() const;
    // "screen" or "camera", the word that begins the track's log lines.
    QString word() const;
};
