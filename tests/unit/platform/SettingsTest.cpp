// The user defaults on the real QSettings store of this test's own configuration folder.
#include "platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

TEST(Settings, StoresAndRemovesOrSaysItCouldNot) {
    ASSERT_TRUE(Settings::setText(QStringLiteral("phoneIP"), QStringLiteral("10.0.0.7")));
    EXPECT_EQ(Settings::text(QStringLiteral("phoneIP")), QStringLiteral("10.0.0.7"));
    ASSERT_TRUE(Settings::remove(QStringLiteral("phoneIP")));
    EXPECT_FALSE(Settings::text(QStringLiteral("phoneIP")).has_value());

    // A folder where the defaults' file belongs: nothing can be written there, and both say so.
    const QString file = QSettings(QStringLiteral("Qorvi"), QStringLiteral("Vistrel")).fileName();
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    EXPECT_FALSE(Settings::setText(QStringLiteral("phoneIP"), QStringLiteral("10.0.0.8")));
    EXPECT_FALSE(Settings::remove(QStringLiteral("ProjectionLanguage")));
    QDir().rmdir(file);
}
