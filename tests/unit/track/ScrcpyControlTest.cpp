// The control channel against a real loopback peer: nothing goes out before its connection is
// ready, and how it behaves once the connection is gone, whichever side ends it.
#include "track/ScrcpyControl.h"
#include "StreamBytes.h"
#include "support/TestSupport.h"
#include "track/ControlMessage.h"
#include "track/VideoStreamParser.h"

#include <QHostAddress>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// What the control reports, from its worker.
struct Reports {
    // Returns a copy made under the lock, so the test thread can compare it while the worker goes
    // on appending.
    QStringList lines() const {
        QMutexLocker locker(&mutex);
        return info;
    }
    QList<bool> controls() const {
        QMutexLocker locker(&mutex);
        return control;
    }

    mutable QMutex mutex;
    QStringList info;
    QList<bool> control;
};

// Holds the control the way the track does: deferred steps keep the holder, and so the control.
struct Holder {
    std::unique_ptr<ScrcpyControl> control;
};

} // namespace

TEST(ScrcpyControlTest, AnEndedConnectionLiftsTheHeldTouchSilentlyAndTakesNoMoreInput) {
    struct Case {
        const char* name;
        bool peerHangsUp;
    };
    const Case cases[] = {{"the glasses hang up", true}, {"the track ends the control", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QTcpServer glasses;
        // No port is given, so the system picks a free one, which serverPort() passes on below.
        ASSERT_TRUE(glasses.listen(QHostAddress(QHostAddress::LocalHost)));
        SerialQueue worker("com.qorvi.vistrel.test.control");
        VideoStreamParser video(
            ScrcpyVideoSource::screen(), false,
            {[](GlassesDisplayMode) {},
             [](const QString&) {},
             [] {},
             [] {},
             [](QByteArrayView, std::uint64_t, std::optional<std::int64_t>, std::uint64_t) {},
             {}});
        // Gives the parser a current size of 480x640, the size that touch positions are checked
        // against.
        video.parse(StreamBytes::header("TX-101") + StreamBytes::sizeAnnouncement(480, 640), 1);
        Reports reports;
        auto holder = std::make_shared<Holder>();
        // The handlers refer to the local reports, which is declared before the holder and so
        // outlives it.
        holder->control = std::make_unique<ScrcpyControl>(
            worker, holder, QStringLiteral("adb"), QStringLiteral("glasses"), true, video,
            ScrcpyControl::Handlers{[&](const QString& line) {
                                        QMutexLocker locker(&reports.mutex);
                                        reports.info << line;
                                    },
                                    [&](bool ready) {
                                        QMutexLocker locker(&reports.mutex);
                                        reports.control << ready;
                                    }});
        ScrcpyControl& control = *holder->control;
        // Before the connection is ready nothing goes out.
        control.sendHome();
        // This text and the clipboard below must not be queued for later either: the final byte
        // comparison would show them.
        control.sendText(QStringLiteral("early"));
        control.setClipboard(QStringLiteral("early"), true);
        // The step keeps a bare reference to the control, which stays valid because the holder is
        // reset only at the end of the round.
        worker.post([&control, port = glasses.serverPort()] { control.open(port); });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return glasses.hasPendingConnections(); }));
        QTcpSocket* peer = glasses.nextPendingConnection();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.controls() == QList{true}; }));

        // A position computed for another size is refused; the key waits behind the held touch.
        int sent = 0;
        // 320x240 does not match the video's 480x640, so this touch is refused, logged and
        // counted. The next one matches and becomes the held touch.
        control.sendTouch(TouchAction::down, {5, 5, 320, 240});
        control.sendTouch(TouchAction::down, {10, 10, 480, 640});
        // The callback counts completed keys. This key is still waiting when the connection ends,
        // so the count has to stay 0.
        control.sendTempleKey(TempleKey::confirm, false, [&] { sent += 1; });
        const QByteArray down = ControlMessage::touch(TouchAction::down, {10, 10, 480, 640});
        QByteArray received;
        // TCP may deliver the message in pieces, so reading goes on until its full length has
        // arrived.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            received += peer->readAll();
            return received.size() >= down.size();
        }));
        // Used as a barrier: the empty step returns once the worker has got through what was
        // posted before it.
        worker.sync([] {});

        if (test.peerHangsUp) {
            peer->disconnectFromHost();
        } else {
            worker.post([&control] { control.end(); });
        }
        // The second report, false, marks the end of the connection; the calls below must come
        // after it to count as late.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return reports.controls() == QList{true, false};
        }));
        // Nothing is left to lift the touch, and nothing goes out any more.
        control.sendTouch(TouchAction::up, {10, 10, 480, 640});
        control.releasePhoneTouch();
        control.sendTempleKey(TempleKey::back, false, [&] { sent += 1; });
        control.wakeAssistant([&] { sent += 1; });
        control.sendHome();
        control.sendText(QStringLiteral("late"));
        control.setClipboard(QStringLiteral("late"), false);
        control.sendPhoneInput({PhonePreviewEvent::Wake{}}, [](bool) {});
        worker.sync([] {});
        if (!test.peerHangsUp) {
            // The peer sees the close only after any bytes sent before it, so the read that
            // follows misses nothing. In the other case the peer closed its own side.
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
        }
        received += peer->readAll();
        // Exactly one touch-down may have arrived: no early text, no lifting touch, no late input.
        // Hex keeps a mismatch readable.
        EXPECT_EQ(received.toHex().toStdString(), down.toHex().toStdString());
        // The late touch-up adds neither a line nor a count, so refused_touches stays at the one
        // wrong-size touch.
        EXPECT_EQ(
            reports.lines().join('\n').toStdString(),
            "control_ready\ndesktop_input touch_refused=down\ncontrol_closed refused_touches=1");
        // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
        EXPECT_EQ(reports.controls(), (QList{true, false}));
        EXPECT_EQ(sent, 0);
        // Drops the test's share first, then lets the worker finish its queued steps while the
        // locals they may refer to still exist.
        holder.reset();
        worker.sync([] {});
    }
}
