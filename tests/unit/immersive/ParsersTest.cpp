/*
 * Checks two parsers that pull single values out of text reports. One finds the id and orientation
 * of a camera, preferring one that faces back, and the other finds the thermal status number. Both
 * take the report as a whole and cope with odd spacing, bad numbers and missing lines, answering
 * with an empty CameraMount or nullopt when nothing usable is found.
 */
#include "immersive/CameraMount.h"
#include "immersive/GlassesThermalStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(CameraMount, Reports) {
    struct Case {
        const char* name;
        const char* report;
        CameraMount expected;
    };
    // A header opens a new camera, whose id is the number after the last slash. Without a back
    // camera the first usable one wins, so 3 is taken and not 4. A header without a device name
    // closes camera 2, so the facing and orientation after it belong to no camera. In the
    // carry-over case camera 0 has no orientation and is left out, which makes 5 the first usable
    // one.
    for (const Case& c : {
             // The blank after Back and the tab before the second header must not hinder the
             // match.
             Case{"second camera faces back",
                  "== Camera HAL device device@3.4/internal/0 (v3.4) static information: ==\n"
                  "  Facing: Front\n  Orientation: 90\n"
                  "\t== Camera HAL device device@3.4/internal/1 (v3.4) static information: ==\n"
                  "  Facing: Back \n  Orientation: 270\n",
                  {QStringLiteral("1"), 270}},
             Case{"no back camera: the first",
                  "== Camera HAL device device@3.4/internal/3 (v3.4) static information: ==\n"
                  "Facing: External\nOrientation: 180\n"
                  "== Camera HAL device device@3.4/internal/4 (v3.4) static information: ==\n"
                  "Facing: Front\nOrientation: 0\n",
                  {QStringLiteral("3"), 180}},
             Case{"name not numeric records nothing",
                  "== Camera HAL device device@3.4/internal/rear (v3.4) static information: ==\n"
                  "Facing: Back\nOrientation: 90\n",
                  {}},
             Case{"short header clears the id",
                  "== Camera HAL device device@3.4/internal/2 (v3.4) static information: ==\n"
                  "== Camera HAL device static information: ==\nFacing: Back\nOrientation: 90\n",
                  {}},
             Case{"orientation not a right angle",
                  "== Camera HAL device device@3.4/internal/0 (v3.4) static information: ==\n"
                  "Facing: Back\nOrientation: 45\nOrientation: ninety\n",
                  {}},
             Case{"facing of an earlier camera does not carry over",
                  "== Camera HAL device device@3.4/internal/0 (v3.4) static information: ==\n"
                  "Facing: Back\n"
                  "== Camera HAL device device@3.4/internal/5 (v3.4) static information: ==\n"
                  "Orientation: 90\n",
                  {QStringLiteral("5"), 90}},
             Case{"empty", "", {}},
         }) {
        EXPECT_EQ(CameraMount::parse(QString::fromUtf8(c.report)), c.expected) << c.name;
    }
}

TEST(GlassesThermalStatus, Reports) {
    struct Case {
        const char* report;
        // nullopt is kept apart from 0, which is a status of its own.
        std::optional<int> expected;
    };
    // The first status line decides, even when it cannot be read: hot followed by 5 gives nothing,
    // not 5. Blanks, a carriage return and a plus sign around the number are accepted, so "+2"
    // reads as 2.
    for (const Case& c : {
             Case{"IsStatusOverride: false\nThermal Status: 3\nHAL Ready: true\n", 3},
             Case{"   Thermal Status:  +2  \r\n", 2},
             Case{"Thermal Status: 1\nThermal Status: 5\n", 1},
             Case{"Thermal Status: hot\nThermal Status: 5\n", std::nullopt},
             Case{"Cached temperatures:\n\tTemperature{mValue=41.0}\n", std::nullopt},
             Case{"Thermal Status:\n", std::nullopt},
             Case{"", std::nullopt},
         }) {
        EXPECT_EQ(glassesThermalStatus(QString::fromUtf8(c.report)), c.expected) << c.report;
    }
}

} // namespace
