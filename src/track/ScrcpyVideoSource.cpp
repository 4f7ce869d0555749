/*
 * Turns the choice of screen or camera into server options and a log word. Both the launch options
 * and the bit rate come from `serverOptions`, so the two agree.
 */
#include "track/ScrcpyVideoSource.h"

ScrcpyVideoSource ScrcpyVideoSource::screen() {
    // The member defaults already describe the screen: no economy and no camera id.
    return {};
}

ScrcpyVideoSource ScrcpyVideoSource::camera(bool economy, std::optional<QString> id) {
    return {Kind::camera, economy, std::move(id)};
}

ScrcpyServerOptions ScrcpyVideoSource::serverOptions(const QString& scid, bool headTracking) const {
    ScrcpyServerOptions options = kind == Kind::screen
                                      ? ScrcpyServerOptions::screen(scid)
                                      : ScrcpyServerOptions::camera(scid, economy, id, false);
    // A pose feed asks any server for poses; only the camera build knows to send them.
    options.headTracking = headTracking;
    return options;
}

std::int64_t ScrcpyVideoSource::bitRate() const {
    return serverOptions(QString(), false).bitRate;
}

QString ScrcpyVideoSource::word() const {
    return kind == Kind::screen ? QStringLiteral("screen") : QStringLiteral("camera");
}
