#include "server/ScrcpyServerVersions.h"

#include <QRegularExpression>
#include <QVersionNumber>
#include <map>

namespace {

// The first release whose server parses each option the app sends. Every option in the table
// is a key=value option; key=value parsing itself arrived in 1.21 together with the first rows.
const std::map<QString, QVersionNumber>& introduced() {
    static const std::map<QString, QVersionNumber> table = {
        {QStringLiteral("log_level"), {1, 21}},
        {QStringLiteral("max_size"), {1, 21}},
        {QStringLiteral("max_fps"), {1, 21}},
        {QStringLiteral("tunnel_forward"), {1, 21}},
        {QStringLiteral("control"), {1, 21}},
        {QStringLiteral("clipboard_autosync"), {1, 21}},
        {QStringLiteral("downsize_on_error"), {1, 22}},
        {QStringLiteral("cleanup"), {1, 23}},
        // 2.0 brought audio and codec choice: bit_rate, codec_options and encoder_name became
        // video_bit_rate, video_codec_options and video_encoder; scid names the socket.
        {QStringLiteral("scid"), {2, 0}},
        {QStringLiteral("audio"), {2, 0}},
        {QStringLiteral("video_codec"), {2, 0}},
        {QStringLiteral("video_bit_rate"), {2, 0}},
        {QStringLiteral("video_codec_options"), {2, 0}},
        // 2.2 brought the camera as a video source.
        {QStringLiteral("video_source"), {2, 2}},
        {QStringLiteral("camera_id"), {2, 2}},
        {QStringLiteral("keep_active"), {4, 0}},
    };
    return table;
}

} // namespace

const QString ScrcpyServerVersions::protocol = QStringLiteral("5.0.1");

bool ScrcpyServerVersions::knows(const QString& version, const QString& key) {
    const auto entry = introduced().find(key);
    return entry == introduced().end() || QVersionNumber::fromString(version) >= entry->second;
}

QStringList ScrcpyServerVersions::unknownOptions(const QString& version,
                                                 const QString& commandLine) {
    static const QRegularExpression option(QStringLiteral("(?:^|\\s)([a-z_]+)="));
    QStringList unknown;
    for (auto it = option.globalMatch(commandLine); it.hasNext();) {
        const QString key = it.next().captured(1);
        if (!knows(version, key) && !unknown.contains(key)) {
            unknown << key;
        }
    }
    return unknown;
}

std::optional<QString> ScrcpyServerVersions::refusedVersion(const QString& logLine) {
    static const QRegularExpression refusal(
        QStringLiteral("The server version \\(([0-9][0-9A-Za-z.\\-]*)\\) does not match the "
                       "client"));
    const QRegularExpressionMatch match = refusal.match(logLine);
    return match.hasMatch() ? std::optional(match.captured(1)) : std::nullopt;
}

std::optional<QString> ScrcpyServerVersions::unknownOption(const QString& logLine) {
    static const QRegularExpression unknown(QStringLiteral("Unknown server option: ([a-z_]+)"));
    const QRegularExpressionMatch match = unknown.match(logLine);
    return match.hasMatch() ? std::optional(match.captured(1)) : std::nullopt;
}
