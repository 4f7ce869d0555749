#include "track/ScrcpyVideoSource.h"

#include <QRegularExpression>

namespace {

// The id ends up in a shell command line on the glasses: anything but a plain token is quoted
// so that it stays one word there.
QString shellWord(const QString& text) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (plain.match(text).hasMatch()) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

ScrcpyVideoSource ScrcpyVideoSource::screen() {
    return {};
}

ScrcpyVideoSource ScrcpyVideoSource::camera(bool economy, std::optional<QString> id) {
    return {Kind::camera, economy, std::move(id)};
}

std::int64_t ScrcpyVideoSource::bitRate() const {
    if (kind == Kind::screen) {
        return 12000000;
    }
    return economy ? 2000000 : 3000000;
}

QString ScrcpyVideoSource::configuration() const {
    QString text = QStringLiteral("video_codec=h264 video_bit_rate=%1 "
                                  "video_codec_options=i-frame-interval:int=1")
                       .arg(bitRate());
    if (kind == Kind::screen) {
        return text + QStringLiteral(" control=true keep_active=true max_fps=30 max_size=0 "
                                     "downsize_on_error=false");
    }
    text += QStringLiteral(" video_source=camera control=false max_fps=%1 max_size=%2")
                .arg(economy ? 15 : 24)
                .arg(economy ? 960 : 1280);
    if (id) {
        text += QStringLiteral(" camera_id=") + shellWord(*id);
    }
    return text;
}

QString ScrcpyVideoSource::word() const {
    return kind == Kind::screen ? QStringLiteral("screen") : QStringLiteral("camera");
}
