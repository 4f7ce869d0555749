#pragma once

#include "server/ScrcpyServerOptions.h"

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

    // What the server of session `scid` is asked for.
    ScrcpyServerOptions serverOptions(const QString& scid, bool headTracking) const;
    // The video bit rate the server is asked for.
    std::int64_t bitRate() const;
    // "screen" or "camera", the word that begins the track's log lines.
    QString word() const;
};
