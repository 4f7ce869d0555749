/*
 * Checks three separate conversions with tables of inputs and expected results: a glasses model
 * name into a display kind, a colour into its green-tinted form, and a video source into the
 * options that end the server's command line. They share no state, so each test can be changed
 * alone.
 */
#include "media/GlassesDisplayMode.h"
#include "render/GreenTransfer.h"
#include "track/ScrcpyVideoSource.h"

#include <gtest/gtest.h>

namespace {

// The names vary in letter case and in the separator before the number. A number next to a known
// one, such as tx306, gets no special kind and falls back to original, as an empty name does.
TEST(GlassesDisplayMode, ModelTable) {
    struct Case {
        QString model;
        GlassesDisplayMode::Kind kind;
    };
    for (const Case& c : {
             Case{"TX-101", GlassesDisplayMode::singleGreen},
             Case{"Tavik Glasses 2", GlassesDisplayMode::singleGreen},
             Case{"tx304", GlassesDisplayMode::singleGreen},
             Case{"TX 305", GlassesDisplayMode::fullColor},
             Case{"TG-Glasses Color", GlassesDisplayMode::fullColor},
             Case{QStringLiteral("Qorvi 全彩眼镜"), GlassesDisplayMode::fullColor},
             Case{"tx306", GlassesDisplayMode::original},
             Case{"Pixel 7", GlassesDisplayMode::original},
             Case{"", GlassesDisplayMode::original},
         }) {
        EXPECT_EQ(GlassesDisplayMode(c.model).kind, c.kind) << c.model.toStdString();
    }
    EXPECT_EQ(GlassesDisplayMode(GlassesDisplayMode::singleGreen).name(), "singleGreen");
}

// The input becomes one brightness that scales the tint. It is 0 up to the knee and rises in a
// straight line to 1 at 0.03137 + 0.67245 = 0.70382; brighter input stays at the full tint. Pure
// green weighs 0.587, which gives about 0.826 of the tint.
TEST(GreenTransfer, BlackStaysBlackWhiteBecomesTheTint) {
    struct Case {
        GreenTransfer::vec3 in;
        GreenTransfer::vec3 out;
    };
    const float knee = 0.03137f;
    for (const Case& c : {
             Case{{0, 0, 0}, {0, 0, 0}}, Case{{knee, knee, knee}, {0, 0, 0}},
             Case{{1, 1, 1}, {0.25, 1.0, 0.369}},
             Case{{0.70382, 0.70382, 0.70382}, {0.25, 1.0, 0.369}},
             Case{{0, 1, 0},
                  {0.25 * 0.82629, 0.82629, 0.369 * 0.82629}}, // (0.587 - knee) / 0.67245
         }) {
        const GreenTransfer::vec3 out = GreenTransfer::apply(c.in);
        // The tolerance covers the rounding of the five-digit constants in the table.
        EXPECT_NEAR(out.r, c.out.r, 1e-4);
        EXPECT_NEAR(out.g, c.out.g, 1e-4);
        EXPECT_NEAR(out.b, c.out.b, 1e-4);
    }
}

TEST(ScrcpyVideoSource, Configuration) {
    const QString head =
        "video_codec=h264 video_bit_rate=%1 video_codec_options=i-frame-interval:int=1";
    struct Case {
        ScrcpyVideoSource source;
        QString configuration;
        QString word;
    };
    for (const Case& c : {
             // The camera's flag selects the smaller set: 2000000 bits, 15 frames and size 960,
             // against 3000000, 24 and 1280. Without an id, camera_id is left out. An id with a
             // space and a semicolon is put in single quotes to remain one word, while a plain 1
             // needs none.
             Case{ScrcpyVideoSource::screen(),
                  head.arg(12000000) + " control=true keep_active=true max_fps=30 max_size=0 "
                                       "downsize_on_error=false",
                  "screen"},
             Case{ScrcpyVideoSource::camera(true, "1"),
                  head.arg(2000000) +
                      " video_source=camera control=false max_fps=15 max_size=960 camera_id=1",
                  "camera"},
             Case{ScrcpyVideoSource::camera(false, std::nullopt),
                  head.arg(3000000) + " video_source=camera control=false max_fps=24 max_size=1280",
                  "camera"},
             Case{ScrcpyVideoSource::camera(false, "0; reboot"),
                  head.arg(3000000) + " video_source=camera control=false max_fps=24 "
                                      "max_size=1280 camera_id='0; reboot'",
                  "camera"},
         }) {
        // What the source asks of the server ends its command line.
        const QString line =
            c.source.serverOptions(QStringLiteral("0000abcd"), false).commandLine();
        // The leading space makes the match start at a whole option, not in the middle of a longer
        // name.
        EXPECT_TRUE(line.endsWith(" " + c.configuration)) << line.toStdString();
        EXPECT_EQ(c.source.word(), c.word);
    }
}

} // namespace
