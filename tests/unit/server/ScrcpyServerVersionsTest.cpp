/*
 * Checks what is known about scrcpy releases: which options of a command line a given release does
 * not know, and what its refusal messages say. The command lines come from ScrcpyServerOptions
 * itself, so an option added there that an older release lacks has to be added to the lists here.
 */
#include "server/ScrcpyServerVersions.h"
#include "server/ScrcpyServerOptions.h"

#include <gtest/gtest.h>

TEST(ScrcpyServerVersionsTest, EachReleaseKnowsTheOptionsItIntroducedAndNoLaterOnes) {
    struct Case {
        const char* version;
        ScrcpyServerOptions options;
        QStringList unknown;
    };
    const auto screen = ScrcpyServerOptions::screen(QStringLiteral("0000abcd"));
    const auto camera =
        ScrcpyServerOptions::camera(QStringLiteral("0000abcd"), false, QStringLiteral("1"), true);
    // The unknown options are expected in the order of the command line. Variables ahead of the
    // server class, such as CLASSPATH, are not reported. The pairs bracket a change: the camera
    // options are unknown to 2.1 and known to 2.2, and keep_active is unknown to 3.3.4 and known
    // to 4.1.
    const std::vector<Case> cases = {
        {"1.25",
         screen,
         {"scid", "audio", "video_codec", "video_bit_rate", "video_codec_options", "keep_active"}},
        {"1.25",
         camera,
         {"scid", "audio", "video_codec", "video_bit_rate", "video_codec_options", "video_source",
          "camera_id"}},
        {"2.1", camera, {"video_source", "camera_id"}},
        {"2.2", camera, {}},
        {"2.7", screen, {"keep_active"}},
        {"3.3.4", screen, {"keep_active"}},
        {"4.1", screen, {}},
        {"4.1", camera, {}},
        {"5.0.1", screen, {}},
    };
    for (const Case& c : cases) {
        const QString line = c.options.commandLine();
        EXPECT_EQ(ScrcpyServerVersions::unknownOptions(c.version, line), c.unknown)
            << c.version << " " << line.toStdString();
    }
}

TEST(ScrcpyServerVersionsTest, ReadsTheServersRefusals) {
    // The server's own version is wanted, the first in brackets, not the client's.
    EXPECT_EQ(ScrcpyServerVersions::refusedVersion(
                  "[server] ERROR: The server version (4.1) does not match the client (5.0.1)"),
              std::optional<QString>("4.1"));
    // The "[server]" prefix may be absent.
    EXPECT_EQ(ScrcpyServerVersions::refusedVersion(
                  "ERROR: The server version (1.25) does not match the client (5.0.1)"),
              std::optional<QString>("1.25"));
    EXPECT_EQ(ScrcpyServerVersions::refusedVersion("[server] ERROR: Missing client version"),
              std::nullopt);
    EXPECT_EQ(ScrcpyServerVersions::unknownOption("[server] WARN: Unknown server option: scid"),
              std::optional<QString>("scid"));
    // The message names an option, but one the server knows, so it does not count.
    EXPECT_EQ(ScrcpyServerVersions::unknownOption("[server] ERROR: Invalid value for scid: \"x\""),
              std::nullopt);
}
