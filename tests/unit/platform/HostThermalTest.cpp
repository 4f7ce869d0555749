/*
 * Builds small imitations of the kernel's thermal folder and compares the state derived from them
 * with the expected one. Cases describe zones as data, a helper writes them as files, and the
 * reader is pointed at that folder instead of the real one, so the machine's own temperature plays
 * no part.
 */
#include "platform/HostThermal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Zone {
    // Text as the kernel writes it, in thousandths of a degree Celsius: "40000" is 40 °C. Kept as
    // text so that an unreadable value can be expressed too.
    const char* temperature;
    std::vector<std::pair<const char*, const char*>> trips; // type, temperature
};

// A /sys/class/thermal look-alike with the given zones.
void writeZones(const QString& root, const std::vector<Zone>& zones) {
    const auto write = [](const QString& path, const char* text) {
        QFile file(path);
        // A failed ASSERT leaves this lambda alone; the remaining files are still written.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.write("\n");
    };
    for (std::size_t z = 0; z < zones.size(); ++z) {
        const QString folder = root + QStringLiteral("/thermal_zone%1/").arg(z);
        QDir().mkpath(folder);
        write(folder + "temp", zones[z].temperature);
        for (std::size_t t = 0; t < zones[z].trips.size(); ++t) {
            write(folder + QStringLiteral("trip_point_%1_type").arg(t), zones[z].trips[t].first);
            write(folder + QStringLiteral("trip_point_%1_temp").arg(t), zones[z].trips[t].second);
        }
    }
}

TEST(HostThermal, WorstReachedTripOverAllZones) {
    struct Case {
        const char* name;
        std::vector<Zone> zones;
        ThermalState expected;
    };
    // At 40000 the active trip at 35000 is reached, yet the state must stay nominal, as a running
    // fan is no warning.
    const Zone coolWithTrips{"40000",
                             {{"active", "35000"}, {"passive", "80000"}, {"hot", "90000"}}};
    // 105000 against a trip of 105000 shows that equality counts as reached. A trip of "0" is
    // ignored although 50000 lies above it, and a zone reading "n/a" is skipped.
    for (const Case& c : {
             Case{"no zones", {}, ThermalState::nominal},
             Case{"only a fan trip reached", {coolWithTrips}, ThermalState::nominal},
             Case{"passive",
                  {{"85000", {{"passive", "80000"}, {"hot", "90000"}}}},
                  ThermalState::fair},
             Case{"hot in a second zone",
                  {coolWithTrips, {"91000", {{"hot", "90000"}}}},
                  ThermalState::serious},
             Case{"critical",
                  {{"105000", {{"hot", "90000"}, {"critical", "105000"}}}},
                  ThermalState::critical},
             Case{"unset trip and unreadable temperature",
                  {{"50000", {{"critical", "0"}}}, {"n/a", {{"passive", "1000"}}}},
                  ThermalState::nominal},
         }) {
        // A fresh folder for each case, so zones of an earlier case cannot be counted.
        QTemporaryDir root;
        writeZones(root.path(), c.zones);
        EXPECT_EQ(HostThermal::current(root.path()), c.expected) << c.name;
    }
}

} // namespace
