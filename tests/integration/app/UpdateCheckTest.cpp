// The update check against a loopback HTTPS release site: the badge on the window's foot, the
// prompt of a manual check, and the answers the check must refuse.
#include "AppFixture.h"
#include "UpdateServer.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionUpdateButton.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QSslConfiguration>
#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Builds a manifest with one entry for the given platform and a constant ios entry of 9.9.9. That
// is higher than the other versions in these tests, so a check that read the wrong platform's
// entry would show it.
QByteArray manifest(const QString& version, const char* platform = "linux") {
    return QStringLiteral(
               R"({"platforms": {"%1": {"version": "%2"}, "ios": {"version": "9.9.9"}}})")
        .arg(QLatin1String(platform), version)
        .toUtf8();
}

// Looks through the top-level widgets for the alert by its object name and gives null when there
// is none. Asking for visibility keeps a box that is closed but not yet deleted from being taken
// for a new one.
QMessageBox* shownAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->objectName() == QLatin1String("updateAlert") && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

} // namespace

// Runs the app against its own local HTTPS server. SetUp only prepares the process; each test
// calls launch() itself, so it can choose the application version and the server's answer before
// or after the app starts.
class UpdateCheckTest : public AppFixture {
protected:
    void SetUp() override {
        server = std::make_unique<UpdateServer>();
        // The test authority is trusted by this process only, and only while the test runs.
        saved = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = saved;
        trusting.addCaCertificate(server->authority);
        QSslConfiguration::setDefaultConfiguration(trusting);
        // The address contains the port the server was given, so it is known only once the server
        // exists.
        qputenv("VISTREL_UPDATE_URL", server->site().toUtf8());
    }
    void TearDown() override {
        // The base fixture is torn down first, while the server and the added authority are still
        // in place.
        AppFixture::TearDown();
        // The version belongs to the process; left set, it would make the next test's launch start
        // a check of its own.
        QCoreApplication::setApplicationVersion(QString());
        QSslConfiguration::setDefaultConfiguration(saved);
    }
    QString badge() const { return control("updateButton")->accessibleName(); }

    std::unique_ptr<UpdateServer> server;
    QSslConfiguration saved;
};

// The rows share one running app and depend on their order. The first makes 1.10.0 known, the
// failures after it must leave that badge alone, and the last two succeed with nothing newer,
// which clears it.
TEST_F(UpdateCheckTest, EachManifestAnswerGivesItsPromptAndBadge) {
    launch(); // without a version: no check at launch
    // A well-formed manifest that offers 9.0.0, followed by 20,000 spaces, which JSON allows after
    // the value. Its size is therefore the only reason to refuse it.
    const QByteArray big = manifest(QStringLiteral("9.0.0")) + QByteArray(20'000, ' ');
    // In the first row, 1.10.0 against 1.4.9 tells numbers from text: 10 is above 4, but compared
    // as characters 1 comes before 4 and no update would be found.
    const struct Case {
        const char* name;
        const char* running;
        UpdateServer::Answer answer;
        QString title;
        QString text;
        QString badge; // a failure keeps the newer version known before it
    } cases[] = {
        {"numeric comparison",
         "1.4.9",
         {200, {}, manifest("1.10.0")},
         "发现新版 v1.10.0",
         "当前为 v1.4.9。",
         "检查更新，发现新版 1.10.0"},
        {"no entry for this platform",
         "1.4.9",
         {200, {}, manifest("2.0.0", "mac")},
         "暂时无法检查更新",
         "请联网后重试。",
         "检查更新，发现新版 1.10.0"},
        {"four numbers",
         "1.4.9",
         {200, {}, manifest("2.0.0.1")},
         "暂时无法检查更新",
         "请联网后重试。",
         "检查更新，发现新版 1.10.0"},
        {"not modified",
         "1.4.9",
         {304, {}, {}},
         "暂时无法检查更新",
         "请联网后重试。",
         "检查更新，发现新版 1.10.0"},
        {"server error with a manifest",
         "1.4.9",
         {500, {}, manifest("2.0.0")},
         "暂时无法检查更新",
         "请联网后重试。",
         "检查更新，发现新版 1.10.0"},
        {"redirect elsewhere",
         "1.4.9",
         {302, "Location: https://127.0.0.2:1/ondrel/download/manifest.json\r\n",
          manifest("2.0.0")},
         "暂时无法检查更新",
         "请联网后重试。",
         "检查更新，发现新版 1.10.0"},
        {"20,000 bytes",
         "1.4.9",
         {200, {}, big},
         "暂时无法检查更新",
         "请联网后重试。",
         "检查更新，发现新版 1.10.0"},
        {"newer running version",
         "2.0.0",
         {200, {}, manifest("1.9.9")},
         "当前已是最新版",
         "已安装 v2.0.0。",
         "检查更新"},
        {"equal versions",
         "1.9.9",
         {200, {}, manifest("1.9.9")},
         "当前已是最新版",
         "已安装 v1.9.9。",
         "检查更新"},
    };
    auto* button = control<QAbstractButton>("updateButton");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        QCoreApplication::setApplicationVersion(QLatin1String(row.running));
        // The server looks at its answer when a request is complete, so setting it before the
        // click is enough.
        server->answer = row.answer;
        const int before = server->requests;
        button->click();
        ASSERT_TRUE(TestSupport::waitUntil([] { return shownAlert() != nullptr; }, 20s));
        // The guarded pointer becomes null when the box is deleted, which the end of the row waits
        // for so that the next row starts without an old alert.
        QPointer<QMessageBox> alert = shownAlert();
        EXPECT_EQ(alert->text(), localized(row.title));
        EXPECT_EQ(alert->informativeText(), localized(row.text));
        EXPECT_EQ(badge(), localized(row.badge));
        EXPECT_EQ(control<ProjectionUpdateButton>("updateButton")->isBadged(),
                  row.badge != QStringLiteral("检查更新"));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(server->requests, before + 1); // one request, no redirect followed
        EXPECT_TRUE(server->lastRequest.startsWith("GET /ondrel/download/manifest.json "));
        EXPECT_TRUE(server->lastRequest.contains("Accept: application/json"));
        alert->close();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return alert.isNull(); }));
    }
}

// The server reads the request and stays quiet, so the check can end only by the app's own
// time-out. The 30 s wait for the alert has to be longer than that time-out.
TEST_F(UpdateCheckTest, ASilentSiteTimesOutAndAClickMeanwhileIsIgnored) {
    launch();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    server->answer.silent = true;
    auto* button = control<QAbstractButton>("updateButton");
    button->click();
    // No event loop runs between the click and these two checks, so the button must already have
    // changed when click() returns.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), localized(QStringLiteral("正在检查…")));
    // Once the request has reached the server, the check is certainly under way when the menu item
    // is triggered.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server->requests == 1; }));
    // As from the menu: ignored while the first runs.
    const auto items = app->mainWindow()->menuBar()->findChildren<QAction*>();
    const auto menuItem = std::find_if(items.begin(), items.end(), [](const QAction* item) {
        return item->text() == localized(QStringLiteral("检查更新"));
    });
    ASSERT_NE(menuItem, items.end());
    (*menuItem)->trigger();
    ASSERT_TRUE(TestSupport::waitUntil([] { return shownAlert() != nullptr; }, 30s));
    EXPECT_EQ(shownAlert()->text(), localized(QStringLiteral("暂时无法检查更新")));
    EXPECT_EQ(server->requests, 1);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), localized(QStringLiteral("检查更新")));
    shownAlert()->close();
}

// The version and the answer are set before launch() because the check at launch uses both. The
// alert is looked for only after the badge has changed, when the answer has been handled.
TEST_F(UpdateCheckTest, TheLaunchCheckOnlyRedrawsTheBadge) {
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.9"));
    server->answer.body = manifest(QStringLiteral("1.10.0"));
    launch();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return badge() == localized(QStringLiteral("检查更新，发现新版 1.10.0")); }, 20s));
    EXPECT_TRUE(control<ProjectionUpdateButton>("updateButton")->isBadged());
    EXPECT_EQ(shownAlert(), nullptr);
}
