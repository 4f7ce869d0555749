/*
 * Tests how an update check turns text into an answer: version strings into three numbers, a
 * configured site into two addresses, and a manifest body plus the running version into a newer
 * version, a failure text or neither. No network is involved, because readManifest is handed the
 * body directly. A small helper builds most of the manifest bodies from a platform name and a raw
 * version value.
 */
#include "services/ProjectionUpdates.h"

#include <gtest/gtest.h>

TEST(ProjectionUpdatesTest, ComponentsAcceptExactlyThreeNumbersOfOneToSixDigits) {
    using Parts = std::vector<int>;
    EXPECT_EQ(ProjectionUpdates::components(QStringLiteral("1.10.0")), (Parts{1, 10, 0}));
    EXPECT_EQ(ProjectionUpdates::components(QStringLiteral("000123.0.999999")),
              (Parts{123, 0, 999999}));
    // The list holds a full-width digit, which Unicode also classes as a digit, so matching on
    // digits of every script would let it through. 1.2.1234567 fails by one digit, where 999999
    // above still passes.
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", ".1.2", "v1.2.3", "1.2.3-beta", "1.2.3 ",
                            "1.2.1234567", "１.2.3", "", "a.b.c"}) {
        EXPECT_FALSE(ProjectionUpdates::components(QString::fromUtf8(bad))) << bad;
    }
}

TEST(ProjectionUpdatesTest, AddressesFollowTheConfiguredSite) {
    // Set before the two calls below, whose results depend on it. The value ends in a slash, yet
    // the expected addresses have a single slash after the port.
    qputenv("VISTREL_UPDATE_URL", "https://127.0.0.1:4443/");
    EXPECT_EQ(ProjectionUpdates::manifest(),
              QUrl(QStringLiteral("https://127.0.0.1:4443/ondrel/download/manifest.json")));
    EXPECT_EQ(ProjectionUpdates::downloadPage(),
              QUrl(QStringLiteral("https://127.0.0.1:4443/ondrel/downloads/#linux")));
}

TEST(ProjectionUpdatesTest, ManifestAnswers) {
    const QString cannotParse = QStringLiteral("cannot parse response");
    // This build's entry, beside another platform's newer one.
    const auto entry = [](const char* version, QString platform = ProjectionUpdates::platform()) {
        // The version goes in as raw JSON, so the caller supplies the quotes: without them,
        // entry("2") yields a number.
        return QStringLiteral(
                   R"({"platforms": {"%1": {"version": %2}, "ios": {"version": "9.9.9"}}})")
            .arg(platform, QLatin1String(version))
            .toUtf8();
    };
    const QByteArray published = entry(R"("1.10.0")");
    // The limit counts the whole body, padding included.
    const QByteArray atLimit = published + QByteArray(16'384 - published.size(), ' ');
    const struct Case {
        const char* name;
        QByteArray body;
        const char* running;
        // Empty together with `failure` when the running version is equal to or above the
        // published one.
        std::optional<QString> newer;
        std::optional<QString> failure;
    } cases[] = {
        {"numbers compared, not text", published, "1.4.9", QStringLiteral("1.10.0"), {}},
        {"leading zeros", entry(R"("01.2.3")"), "1.2.2", QStringLiteral("01.2.3"), {}},
        {"equal", published, "1.10.0", {}, {}},
        {"running is newer", published, "2.0.0", {}, {}},
        {"exactly at the size limit", atLimit, "1.4.9", QStringLiteral("1.10.0"), {}},
        {"one byte over the limit", atLimit + ' ', "1.4.9", {}, cannotParse},
        {"empty", {}, "1.4.9", {}, cannotParse},
        {"no entry for this platform",
         entry(R"("2.0.0")", QStringLiteral("android")),
         "1.4.9",
         {},
         cannotParse},
        {"four numbers", entry(R"("2.0.0.1")"), "1.4.9", {}, cannotParse},
        {"version not a string", entry("2"), "1.4.9", {}, cannotParse},
        {"document not an object", "[1, 2]", "1.4.9", {}, cannotParse},
        {"platforms not an object",
         R"({"platforms": ["linux", "mac", "windows"]})",
         "1.4.9",
         {},
         cannotParse},
        {"running version malformed", published, "1.4", {}, cannotParse},
    };
    for (const Case& c : cases) {
        const auto answer = ProjectionUpdates::readManifest(c.body, QLatin1String(c.running));
        EXPECT_EQ(answer.newer, c.newer) << c.name;
        EXPECT_EQ(answer.failure, c.failure) << c.name;
    }

    // Broken JSON gives the parser's own words.
    const auto broken = ProjectionUpdates::readManifest(R"({"platforms": )", "1.4.9");
    EXPECT_FALSE(broken.newer);
    // Ends the test when there is no failure text, because the next lines dereference it.
    ASSERT_TRUE(broken.failure);
    EXPECT_NE(*broken.failure, cannotParse);
    EXPECT_FALSE(broken.failure->isEmpty());
}
