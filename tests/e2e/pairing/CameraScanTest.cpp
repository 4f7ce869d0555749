// The camera scan end to end on this machine, which has no camera: the built app driven through
// its accessibility tree, as a screen-reader user would press "用电脑摄像头扫码".
#include "support/TestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(CameraScanTest, WithoutACameraTheMainWindowSaysSoAndStaysUsable) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
    }
    QProcess desktop;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("VISTREL_QA_PAIRING"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
    desktop.setProcessEnvironment(environment);
    desktop.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QString output;
    QObject::connect(&desktop, &QProcess::readyReadStandardOutput, &desktop,
                     [&] { output += QString::fromUtf8(desktop.readAllStandardOutput()); });
    desktop.start(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                   QStringLiteral(VISTREL_A11Y_DRIVER), QStringLiteral("用电脑摄像头扫码"),
                   TestSupport::binFolder() + QStringLiteral("/vistrel")});
    ASSERT_TRUE(desktop.waitForStarted());
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return output.contains(
                QStringLiteral("name: 没有检测到摄像头。可连接摄像头，或导入投屏码截图。"));
        },
        60s))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("pressed\n")));

    // Nothing hangs: the app ends as usual when the driver lets go.
    desktop.closeWriteChannel();
    EXPECT_TRUE(desktop.waitForFinished(30'000));
    EXPECT_EQ(desktop.exitCode(), 0);
}
