// The preview's Home, typed text and paste through the session to the simulated glasses.
#include "preview/CapturePreview.h"
#include "session/GlassesSession.h"
#include "support/SimulatedGlasses.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs a real session against the simulator and judges it by two files in the scratch folder: the
// preview's log tells when input can be sent, and the simulator's event log tells what arrived.
class SessionTypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
        logPath = TestSupport::scratchFolder() + QStringLiteral("/preview.log");
        eventsPath = TestSupport::scratchFolder() + QStringLiteral("/events.jsonl");
        qputenv("VISTREL_PREVIEW_LOG", logPath.toUtf8());
    }

    void TearDown() override {
        qunsetenv("VISTREL_PREVIEW_LOG");
        // The session is null when the test was skipped or failed before creating it. Stopping
        // finishes through a callback that writes to a local variable, so the wait must come
        // before the reset and the end of this block. The simulator goes last, so the session
        // still has its peer while it stops.
        if (session) {
            bool stopped = false;
            session->stop([&] { stopped = true; });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return stopped; }, 10s));
            session.reset();
        }
        simulator.reset();
    }

    QString log() const {
        QFile file(logPath);
        // Gives an empty string while the file does not exist yet, so it can be polled from the
        // start.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The simulator's control events in order, as "event: detail".
    QStringList controlEvents() const {
        QFile file(eventsPath);
        file.open(QIODevice::ReadOnly);
        QStringList found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // A line that does not parse, such as the empty piece after the last newline, becomes
            // an empty object; its empty name matches no branch and it is skipped.
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            const QString name = event.value("event").toString();
            if (name == "control_key") {
                // For example, action "down" with keycode 3 becomes "key down 3".
                found << "key " + event.value("action").toString() + " " +
                             QString::number(event.value("keycode").toInt());
            } else if (name == "control_touch") {
                // The position is left out, so only the order of touch actions is compared.
                found << "touch " + event.value("action").toString();
            } else if (name == "control_text") {
                found << "text " + event.value("text").toString();
            } else if (name == "control_clipboard") {
                found << "clipboard " + event.value("text").toString() +
                             (event.value("paste").toBool() ? " paste" : " no paste");
            }
        }
        return found;
    }

    QString logPath;
    QString eventsPath;
    SimulatedGlasses simulator;
    std::shared_ptr<GlassesSession> session;
};

TEST_F(SessionTypingTest, HomeTextAndPasteGoOutOnceTheGlassesCanBeControlled) {
    GlassesSimulator::Options options;
    options.eventsLogPath = eventsPath;
    QString error;
    ASSERT_TRUE(simulator.start(options, error)) << error.toStdString();
    const QString server = TestSupport::scratchFolder() + QStringLiteral("/scrcpy-server");
    ASSERT_TRUE(TestSupport::writeStandIn(server));
    session = GlassesSession::create(
        false, [](QString) {}, false, [](bool) {}, [] {}, [](std::optional<QString>) {});
    ASSERT_TRUE(session);
    CapturePreview::Actions& actions = session->view().actions;
    session->start(QStandardPaths::findExecutable("adb"), simulator.target(), server);
    // Before the first picture and the control channel nothing can be sent.
    actions.home();
    // None of these early calls may appear later: the expected list has no "too early" entry and
    // just one down and up pair for key 3, so a delayed early Home would show up as a second pair.
    actions.text(QStringLiteral("too early"));
    actions.paste(QStringLiteral("too early"));
    // Waits for both log marks and for the session's own state, since the calls below are made
    // once and not repeated.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return log().contains(" first_frame ") && log().contains(" control_ready") &&
                   session->controlReady();
        },
        30s))
        << log().toStdString();

    actions.home();
    actions.text(QStringLiteral("typed 中文"));
    // Typing and pasting let go of a touch that is down, before they go out.
    const QSize bounds = session->view().pictureBounds();
    // The test never lifts this touch itself. The "touch up" expected ahead of the clipboard entry
    // must therefore come from the paste.
    actions.touch(TouchAction::down, QPointF(bounds.width() / 2.0, bounds.height() / 2.0));
    actions.paste(QStringLiteral("pasted \"text\""));
    actions.templeKey(TempleKey::confirm, false);
    // Home and confirm each give a down and an up from a single call, so five calls make these
    // eight entries.
    const QStringList expected{"key down 3",  "key up 3", "text typed 中文",
                               "touch down",  "touch up", "clipboard pasted \"text\" paste",
                               "key down 66", "key up 66"};
    // Waiting for at least eight entries lets the comparison below also catch surplus ones already
    // logged. After a timeout the test goes on, so the joined strings show how far the sequence
    // got.
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return controlEvents().size() >= expected.size(); }, 20s));
    EXPECT_EQ(controlEvents().join(" | ").toStdString(), expected.join(" | ").toStdString())
        << log().toStdString();
}

} // namespace
