// The camera scan end to end on this machine, which has no camera: the built app driven through
// its accessibility tree, as a screen-reader user would press "用电脑摄像头扫码".
#include "support/VistrelProcess.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(CameraScanTest, WithoutACameraTheMainWindowSaysSoAndStaysUsable) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
    }
    VistrelProcess desktop;
    desktop.unset << QStringLiteral("SCRCPY_SERVER_PATH");
    desktop.environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    desktop.environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("zh_CN"));
    ASSERT_TRUE(desktop.startDriven(QStringLiteral("用电脑摄像头扫码")));
    const QString& output = desktop.said();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return output.contains(
                QStringLiteral("name: 没有检测到摄像头。可连接摄像头，或导入投屏码截图。"));
        },
        60s))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("pressed\n")));

    // Nothing hangs: the app ends as usual when the driver lets go.
    EXPECT_TRUE(desktop.release());
}
