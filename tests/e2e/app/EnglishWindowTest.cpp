// The built app in English, read through its accessibility tree as a screen-reader user reads it:
// English quotes and capitals, the painted status badge and version tag named by their texts, and
// the copied diagnostics in English.
#include "platform/Settings.h"
#include "support/VistrelProcess.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

class EnglishWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") ||
            QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        }
        Settings::setText(QStringLiteral("ProjectionLanguage"), QStringLiteral("en"));
        // Started with no server file named, as a user starts it.
        app.unset << QStringLiteral("SCRCPY_SERVER_PATH");
        ASSERT_TRUE(app.startDriven());
    }

    void TearDown() override {
        if (app.running()) {
            EXPECT_TRUE(app.release()) << app.said().toStdString();
        }
    }

    // Sends a driver command and returns its answer line (the driver's "missing NAME" when the
    // name never shows).
    QString ask(const QString& verb, const QString& name) { return app.ask(verb, name); }
    bool press(const QString& name) {
        return ask(QStringLiteral("press"), name) == QStringLiteral("pressed ") + name;
    }
    // The roles of the showing widgets of that name, sorted.
    QString roles(const QString& name) {
        const QString answer = ask(QStringLiteral("roles"), name);
        const QString prefix = QStringLiteral("roles ") + name + QStringLiteral(": ");
        return answer.startsWith(prefix) ? answer.mid(prefix.size()) : answer;
    }

    VistrelProcess app;
};

TEST_F(EnglishWindowTest, TheWindowAndItsDiagnosticsReadInEnglishAndPaintedTextsAreNamed) {
    // The hero's caption names this computer, as the first word of its text.
    EXPECT_EQ(roles(QStringLiteral("Computer")), QStringLiteral("label"));
    ASSERT_TRUE(press(QStringLiteral("Other Ways to Connect")));
    EXPECT_EQ(roles(QStringLiteral("Before scanning with the computer or importing a screenshot, "
                                   "tap \"Show Cast Code\" on the phone.")),
              QStringLiteral("label"));

    // The status badge is named by what it shows, from its first text on: the badge and the
    // label inside it.
    ASSERT_TRUE(press(QStringLiteral("Enter Address and Pairing Code")));
    ASSERT_TRUE(press(QStringLiteral("Connect")));
    EXPECT_EQ(roles(QStringLiteral("Enter the phone's address.")), QStringLiteral("filler label"));

    // The About panel's version tag is painted: its name is the only way to read the version.
    ASSERT_TRUE(press(QStringLiteral("About")));
    EXPECT_EQ(roles(QStringLiteral("v") + QStringLiteral(VISTREL_E2E_VERSION) +
                    QStringLiteral(" · For Qorvi AI glasses with a display")),
              QStringLiteral("filler"));

    // The copied diagnostics are English too, and name the adb the session runs: with no tools
    // among the resources, the one on PATH.
    ASSERT_TRUE(press(QStringLiteral("Copy Diagnostics")));
    ASSERT_EQ(ask(QStringLiteral("expect"), QStringLiteral("Diagnostics copied")),
              QStringLiteral("found Diagnostics copied"));
    const QString text = QGuiApplication::clipboard()->text();
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    EXPECT_FALSE(text.contains(han)) << text.toStdString();
    const QString adb = QStandardPaths::findExecutable(QStringLiteral("adb"));
    EXPECT_TRUE(text.contains(QStringLiteral("\nadb: ") + adb +
                              QStringLiteral(" · Android Debug Bridge version ")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nStatus: Enter the phone's address.")))
        << text.toStdString();
}
