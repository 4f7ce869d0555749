/*
 * Checks what is known about server releases in two ways. Given a version and a command line,
 * unknownOptions() lists the options that release does not know; given a line of server output,
 * two readers pick out the refused version or the unknown option. The command lines come from real
 * ScrcpyVideoSource configurations behind a fixed head.
 */
#include "track/ScrcpyServerVersions.h"
#include "track/ScrcpyVideoSource.h"

#include <gtest/gtest.h>

namespace {

// The app's own tail of the server command line for a source.
QString commandLine(const ScrcpyVideoSource& source) {
    // The head ends in a space so that the source's options follow as separate words.
    return QStringLiteral("scid=0000abcd log_level=info audio=false tunnel_forward=true "
                          "cleanup=false clipboard_autosync=false ") +
           source.configuration();
}

} // namespace

TEST(ScrcpyServerVersionsTest, EachReleaseKnowsTheOptionsItIntroducedAndNoLaterOnes) {
    struct Case {
        const char* version;
        ScrcpyVideoSource source;
        QStringList unknown;
    };
    const ScrcpyVideoSource screen = ScrcpyVideoSource::screen();
    const ScrcpyVideoSource camera = ScrcpyVideoSource::camera(false, QStringLiteral("1"));
    // Neighbouring versions pin down where an option appears: camera_id is unknown to 2.1 but
    // known to 2.2, and keep_active is unknown to 3.3.4 but known to 4.1. The lists are compared
    // in order.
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
        EXPECT_EQ(ScrcpyServerVersions::unknownOptions(c.version, commandLine(c.source)), c.unknown)
            << c.version << " " << commandLine(c.source).toStdString();
    }
}

TEST(ScrcpyServerVersionsTest, ReadsTheServersRefusals) {
    // Two versions stand in the line; the server's own, 4.1, is wanted, not the client's.
    EXPECT_EQ(ScrcpyServerVersions::refusedVersion(
                  "[server] ERROR: The server version (4.1) does not match the client (5.0.1)"),
              std::optional<QString>("4.1"));
    EXPECT_EQ(ScrcpyServerVersions::refusedVersion(
                  "ERROR: The server version (1.25) does not match the client (5.0.1)"),
              std::optional<QString>("1.25"));
    EXPECT_EQ(ScrcpyServerVersions::refusedVersion("[server] ERROR: Missing client version"),
              std::nullopt);
    EXPECT_EQ(ScrcpyServerVersions::unknownOption("[server] WARN: Unknown server option: scid"),
              std::optional<QString>("scid"));
    // The line names scid but complains about its value, so it must not count as an unknown
    // option.
    EXPECT_EQ(ScrcpyServerVersions::unknownOption("[server] ERROR: Invalid value for scid: \"x\""),
              std::nullopt);
}
