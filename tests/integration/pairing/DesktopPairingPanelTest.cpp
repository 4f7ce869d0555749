// The desktop QR panel with real invitations on loopback: its code decodes back into the
// invitation, the countdown, expiry and refresh, closing, and the hand-over of a pairing.
#include "pairing/dialogs/DesktopPairingPanel.h"
#include "InvitationFixture.h"
#include "common/EventsLog.h"
#include "pairing/SealedBox.h"
#include "platform/SerialQueue.h"
#include "transport/BridgeProtocol.h"
#include "ui/ProjectionStatusBadge.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <ZXing/ReadBarcode.h>
#include <mutex>

using namespace std::chrono_literals;
using Tone = ProjectionStatusBadge::Tone;

namespace {

// The payload the panel's QR code holds, read from what its image view shows.
std::optional<QString> shownPayload(const DesktopPairingPanel& panel) {
    // Gives nothing while there is no image or no readable code, so callers can poll it until the
    // panel has drawn one.
    const auto* image = panel.window()->findChild<QLabel*>(QStringLiteral("image"));
    if (!image || image->pixmap().isNull()) {
        return std::nullopt;
    }
    const QImage picture = image->pixmap().toImage().convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the pixels, so picture has to outlive the read. The row length is
    // passed because QImage pads each row to a multiple of four bytes: 250 grey pixels take 252
    // bytes, and without it the rows would slide out of line.
    const ZXing::ImageView view(picture.constBits(), picture.width(), picture.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(picture.bytesPerLine()));
    const auto results =
        ZXing::ReadBarcodes(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (results.empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(results.front().text());
}

// Drives a real panel through its window, as a user would. Children are looked up by object name,
// so renaming one in the panel breaks these tests.
class DesktopPairingPanelTest : public ::testing::Test {
protected:
    void open(DesktopInvitation::Timing timing, std::chrono::milliseconds tick,
              InvitationAddresses::Offer offered = loopbackOffer) {
        panel = new DesktopPairingPanel(
            [this](const std::optional<Pairing>& pairing) { completions.push_back(pairing); },
            nullptr,
            [timing, offered](const SerialQueue& queue) {
                // Timing and offer are captured by value because a refresh asks for another
                // invitation long after open() has returned.
                return DesktopInvitation::create(queue, offered, timing);
            },
            tick);
        panel->window()->show();
    }

    // The completion callback writes to this fixture, so the panel has to be gone before the
    // fixture is. A panel that has already closed itself reads as null here and is not closed
    // twice.
    void TearDown() override {
        if (panel) {
            panel->close();
        }
        // The panel deletes itself after its completion; let that happen.
        TestSupport::waitUntil([&] { return panel.isNull(); });
    }

    ProjectionStatusBadge* status() const {
        return panel->window()->findChild<ProjectionStatusBadge*>(QStringLiteral("status"));
    }
    QString statusText() const { return status()->currentText(); }
    QAbstractButton* button(const char* name) const {
        return panel->window()->findChild<QAbstractButton*>(QLatin1String(name));
    }
    bool codeShown() const {
        // isVisible() is also false while a parent is hidden, so it means something only because
        // open() shows the window.
        return panel->window()->findChild<QWidget*>(QStringLiteral("qrFrame"))->isVisible();
    }
    QString waitForPayload() {
        std::optional<QString> payload;
        // The assignment inside the condition keeps the payload from the poll that succeeded. On a
        // timeout the failure is recorded and an empty string returned, so the optional is never
        // read while empty.
        EXPECT_TRUE(
            TestSupport::waitUntil([&] { return (payload = shownPayload(*panel)).has_value(); }));
        return payload.value_or(QString());
    }

    // A QPointer turns null when the panel deletes itself, which is how the tests see that it has
    // gone.
    QPointer<DesktopPairingPanel> panel;
    // One entry for each completion call; an empty optional means the panel closed without a
    // pairing. Keeping them all lets a test catch a second call.
    std::vector<std::optional<Pairing>> completions;
};

QByteArray pairingCode() {
    return QByteArray(BridgeProtocol::pairingCodeLength, char(0x5a));
}

} // namespace

TEST_F(DesktopPairingPanelTest, CountsDownToZeroThenShowsTheExpiryAndRefreshMakesANewCode) {
    // A 5 ms countdown second: the whole two minutes pass in 0.6 s, before the 2 s expiry.
    open({.expiry = 2s, .exchange = 4s}, 5ms);
    // Read straight after open(), before any waiting, while there is no code yet to refresh.
    EXPECT_EQ(statusText(), QStringLiteral("正在准备投屏码…"));
    EXPECT_FALSE(button("refresh")->isEnabled());
    const QString first = waitForPayload();
    EXPECT_TRUE(first.startsWith(QStringLiteral("tavik-desktop/1|127.0.0.1|")))
        << first.toStdString();
    EXPECT_TRUE(codeShown());
    EXPECT_TRUE(button("refresh")->isEnabled());

    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return statusText() == QStringLiteral("等待手机扫码 · 00:00"); }, 10s))
        << statusText().toStdString();
    EXPECT_EQ(status()->currentTone(), Tone::info);
    // It rests at zero until the invitation itself expires.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            // Checked on every poll, not only at the end. The expiry comes about 1.4 s after zero,
            // room for some 280 more ticks of 5 ms, so a countdown that ran on would show a minus
            // sign here.
            EXPECT_FALSE(statusText().contains(QLatin1Char('-'))) << statusText().toStdString();
            return statusText() != QStringLiteral("等待手机扫码 · 00:00");
        },
        10s));
    EXPECT_EQ(statusText(), QStringLiteral("投屏码已过期，请刷新投屏码。"));
    EXPECT_EQ(status()->currentTone(), Tone::warning);
    EXPECT_FALSE(codeShown());
    EXPECT_TRUE(button("refresh")->isEnabled());

    // Refresh: a new key and port; the old invitation no longer answers.
    button("refresh")->click();
    const QString second = waitForPayload();
    const auto old = loopback(first);
    const auto fresh = loopback(second);
    EXPECT_NE(old.key, fresh.key);
    EXPECT_NE(old.port, fresh.port);
    // The message is sealed correctly for the old invitation, so only its having ended can explain
    // the silence.
    const Exchange stale =
        exchange(old.port, *SealedBox::seal(old.key, pairingCode(),
                                            QByteArray(BridgeProtocol::pairContextLabel)));
    EXPECT_TRUE(stale.received.isEmpty());
    // Neither expiry nor refresh counts as the panel being finished.
    EXPECT_TRUE(completions.empty());
}

TEST_F(DesktopPairingPanelTest, RefreshWhileShowingReplacesTheCodeAndRestartsTheCountdown) {
    open({}, 1s);
    const QString first = waitForPayload();
    // Waits for the first step down, so that the 02:00 read after the refresh shows a restart and
    // not a countdown that had never moved.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return statusText() == QStringLiteral("等待手机扫码 · 01:59"); }, 10s))
        << statusText().toStdString();
    button("refresh")->click();
    // Takes the first code that can be read after the click. The old image therefore has to be
    // gone by then, or the comparison below would find the same payload twice.
    const QString second = waitForPayload();
    EXPECT_NE(first, second);
    // With a real one-second tick, this has to be read before the new countdown takes its first
    // step.
    EXPECT_EQ(statusText(), QStringLiteral("等待手机扫码 · 02:00"));
    const auto old = loopback(first);
    EXPECT_TRUE(exchange(old.port, *SealedBox::seal(old.key, pairingCode(),
                                                    QByteArray(BridgeProtocol::pairContextLabel)))
                    .received.isEmpty());
}

TEST_F(DesktopPairingPanelTest, APhoneScanClosesThePanelWithItsPairingOnce) {
    open({}, 1s);
    // The phone works from what it reads off the QR image, so the whole path from panel to pairing
    // is covered.
    const auto target = loopback(waitForPayload());
    SerialQueue phoneQueue("com.qorvi.vistrel.sim.scan");
    EventsLog phoneEvents;
    // A phone without faults. Its own result is ignored, because the panel's completion is what
    // this test waits for.
    DesktopScan scan(phoneQueue, phoneEvents, target, pairingCode(), {},
                     [](bool, const QString&) {});
    scan.start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !completions.empty(); }, 20s));
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions.front().has_value());
    EXPECT_EQ(completions.front()->addresses, QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(completions.front()->code, pairingCode());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return panel.isNull(); }));
    // Counted again once the panel is gone, since closing or destroying it must not report a
    // second time.
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(DesktopPairingPanelTest, EscapeClosesWithoutAPairingAndEndsTheInvitation) {
    open({}, 1s);
    // Read while the code is still on show; after Escape there is no panel to read it from.
    const auto target = loopback(waitForPayload());
    // Escape is the cancel button's shortcut, which only the active window receives.
    panel->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel->window(), 10'000));
    QTest::keyClick(panel->window(), Qt::Key_Escape);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !completions.empty(); }));
    // Exactly one completion, and it carries no pairing.
    EXPECT_EQ(completions, (std::vector<std::optional<Pairing>>{std::nullopt}));
    // A valid message sent to the old port gets no reply, so closing the panel has ended its
    // invitation as well.
    EXPECT_TRUE(
        exchange(target.port, *SealedBox::seal(target.key, pairingCode(),
                                               QByteArray(BridgeProtocol::pairContextLabel)))
            .received.isEmpty());
}

TEST_F(DesktopPairingPanelTest, WithoutAUsableAddressAsksForTheSameWiFi) {
    open({}, 1s, [] { return QStringList(); });
    // Nothing is waited for, so the panel has to show this by the time open() returns.
    EXPECT_EQ(statusText(), QStringLiteral("请让电脑和手机连上同一 Wi-Fi。"));
    EXPECT_EQ(status()->currentTone(), Tone::warning);
    // Refresh stays available so the user can try again after joining a network.
    EXPECT_TRUE(button("refresh")->isEnabled());
    EXPECT_FALSE(codeShown());
}
