#include "services/ProjectionUpdates.h"

#include <gtest/gtest.h>

TEST(ProjectionUpdatesTest, ComponentsAcceptExactlyThreeNumbersOfOneToSixDigits) {
    using Parts = std::vector<int>;
    EXPECT_EQ(ProjectionUpdates::components(QStringLiteral("1.10.0")), (Parts{1, 10, 0}));
    EXPECT_EQ(ProjectionUpdates::components(QStringLiteral("000123.0.999999")),
              (Parts{123, 0, 999999}));
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", ".1.2", "v1.2.3", "1.2.3-beta", "1.2.3 ",
                            "1.2.1234567", "１.2.3", "", "a.b.c"}) {
        EXPECT_FALSE(ProjectionUpdates::components(QString::fromUtf8(bad))) << bad;
    }
}

TEST(ProjectionUpdatesTest, AddressesFollowTheConfiguredSite) {
    qputenv("VISTREL_UPDATE_URL", "https://127.0.0.1:4443/");
    EXPECT_EQ(ProjectionUpdates::manifest(),
              QUrl(QStringLiteral("https://127.0.0.1:4443/ondrel/download/manifest.json")));
    EXPECT_EQ(ProjectionUpdates::downloadPage(),
              QUrl(QStringLiteral("https://127.0.0.1:4443/ondrel/downloads/#linux")));
}
