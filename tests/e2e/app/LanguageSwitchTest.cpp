// The language switch of the built app, driven through its accessibility tree on a private
// session bus: choosing English stores the choice and the app starts afresh in the same process,
// so whoever waits for it (./run's demo, a terminal) keeps waiting; the fresh start speaks
// English.
#include "platform/Settings.h"
#include "support/VistrelProcess.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(LanguageSwitchTest, ChoosingEnglishRelaunchesTheAppInEnglish) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
    }
    // A session bus of this test's own, and the accessibility bus on it.
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.canReadLine(); }, 20s));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    QProcess accessibility;
    accessibility.setProcessEnvironment(environment);
    accessibility.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                        {QStringLiteral("--launch-immediately")});
    ASSERT_TRUE(accessibility.waitForStarted());

    Settings::setText(QStringLiteral("ProjectionLanguage"), QStringLiteral("zh"));
    VistrelProcess app;
    app.environment.insert(environment);
    app.unset << QStringLiteral("SCRCPY_SERVER_PATH");
    ASSERT_TRUE(app.start());

    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VISTREL_E2E_SOURCE "/switch-language.py"),
                  QString::number(app.processId())});
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return driver.state() == QProcess::NotRunning; }, 150s));
    const QJsonObject relaunched = QJsonDocument::fromJson(driver.readAllStandardOutput()).object();
    EXPECT_EQ(driver.exitCode(), 0);

    // The same process, afresh: still running under its parent, in English now.
    EXPECT_TRUE(app.running());
    EXPECT_EQ(Settings::text(QStringLiteral("ProjectionLanguage")), QStringLiteral("en"));
    EXPECT_EQ(static_cast<qint64>(relaunched.value(QLatin1String("pid")).toDouble()),
              app.processId());
    EXPECT_EQ(relaunched.value(QLatin1String("name")).toString(), QStringLiteral("Language"));
    EXPECT_EQ(relaunched.value(QLatin1String("description")).toString(), QStringLiteral("English"));
    EXPECT_EQ(relaunched.value(QLatin1String("title")).toString(),
              QStringLiteral("Qorvi Glasses Cast"));
    EXPECT_TRUE(app.quit(SIGTERM, 20s));
    EXPECT_EQ(app.process.exitCode(), 0);
    accessibility.terminate();
    accessibility.waitForFinished(10'000);
    bus.terminate();
    bus.waitForFinished(10'000);
}
