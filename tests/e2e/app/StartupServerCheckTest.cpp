// Without a scrcpy server file anywhere, the main window says so at start, before any pairing:
// which file, every place it was looked for and the release the app speaks, read the way a
// screen-reader user reads it.
#include "platform/Settings.h"
#include "support/VistrelProcess.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

struct StartupCase {
    const char* language;
    // The text with {1} for the release and {2} for the places.
    const char* text;
};

class StartupServerCheckTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupServerCheckTest, TheMainWindowNamesTheMissingServerAndWhereItWasLookedFor) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
    }
    const QString resources = QDir::cleanPath(qEnvironmentVariable("VISTREL_RESOURCES"));
    const QStringList places{resources + QStringLiteral("/scrcpy/scrcpy-server"),
                             QDir::cleanPath(TestSupport::binFolder()) +
                                 QStringLiteral("/scrcpy-server"),
                             QStringLiteral("/usr/local/share/scrcpy/scrcpy-server"),
                             QStringLiteral("/usr/share/scrcpy/scrcpy-server")};
    for (const QString& place : places) {
        if (QFileInfo::exists(place)) {
            GTEST_SKIP() << "this machine has a server file at " << place.toStdString();
        }
    }
    // The app reads the same settings: it speaks the language chosen here.
    Settings::setText(QStringLiteral("ProjectionLanguage"),
                      QString::fromLatin1(GetParam().language));
    const QString expected = QString::fromUtf8(GetParam().text)
                                 .replace(QStringLiteral("{1}"), QStringLiteral("5.0.1"))
                                 .replace(QStringLiteral("{2}"), places.join(QStringLiteral(", ")));

    VistrelProcess app;
    app.unset << QStringLiteral("SCRCPY_SERVER_PATH");
    ASSERT_TRUE(app.startDriven());
    const QString answer = app.ask(QStringLiteral("expect"), expected);
    const bool answered = !answer.isEmpty();
    const QString said = app.said();
    app.release();
    EXPECT_FALSE(app.running());
    EXPECT_TRUE(answered && said.contains(QStringLiteral("found ") + expected))
        << "expected: " << expected.toStdString() << "\nsaid: " << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, StartupServerCheckTest,
    ::testing::Values(
        StartupCase{"zh",
                    "找不到投屏服务端文件 scrcpy-server {1}。已查找：{2}。请把它放进其中一处，"
                    "或用环境变量 SCRCPY_SERVER_PATH 指向它。"},
        StartupCase{"en", "The screen server file scrcpy-server {1} is missing. Looked in: {2}. "
                          "Put it in one of these places, or point the environment variable "
                          "SCRCPY_SERVER_PATH at it."}),
    [](const auto& info) { return std::string(info.param.language); });
