/*
 * Joins the real adb, the tunnel and the simulated phone and glasses into one path and runs a
 * shell command over it. The pairing code from the simulator supplies both the fingerprint to pin
 * and the secret to send. Tunnel callbacks arrive on the network queue while the test waits on its
 * own thread, so what they share is atomic or locked.
 */
#include "bridge/GlassesSimulator.h"
#include "platform/SerialQueue.h"
#include "support/TestSupport.h"
#include "transport/BridgeProtocol.h"
#include "transport/Tunnel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// The real adb, through the tunnel and the simulated phone bridge, reaches the glasses.
TEST(TunnelWithSimulatedGlasses, AdbConnectsThroughTheTunnelAndRunsAShell) {
    GlassesSimulator::Options options;
    options.addresses = {TestSupport::randomLoopbackAddress()};
    GlassesSimulator simulator(options);
    QString error;
    ASSERT_TRUE(simulator.start(error)) << error.toStdString();
    const QByteArray code = simulator.pairingCode();
    ASSERT_EQ(code.size(), BridgeProtocol::pairingCodeLength);

    SerialQueue queue("com.qorvi.vistrel.network");
    std::atomic<int> port{0};
    std::atomic<bool> authenticated{false};
    std::mutex lock;
    QStringList reports;
    // The code is the fingerprint followed by the secret, so it is cut at the fingerprint's
    // length.
    auto tunnel = Tunnel::create(
        queue, simulator.address(), code.left(BridgeProtocol::fingerprintLength),
        code.mid(BridgeProtocol::fingerprintLength), [&] { authenticated = true; },
        [](std::optional<PhonePreviewEvent>, PhonePreviewInput::Reply) {},
        [&](const QString& text) {
            const std::lock_guard guard(lock);
            reports << text;
        });
    tunnel->start([&](std::uint16_t ready) { port = ready; });
    // Zero means that the tunnel is not listening yet; it reports the port it got.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return port != 0; }));

    const QString serial = QStringLiteral("127.0.0.1:%1").arg(port.load());
    EXPECT_TRUE(TestSupport::adb({QStringLiteral("connect"), serial})
                    .contains(QStringLiteral("connected to")));
    QString state;
    // A successful connect does not mean the device is ready, so its state is polled for up to 40
    // s.
    TestSupport::waitUntil(
        [&] {
            state = TestSupport::adb({QStringLiteral("-s"), serial, QStringLiteral("get-state")});
            return state == QLatin1String("device");
        },
        std::chrono::seconds(40));
    EXPECT_EQ(state, QStringLiteral("device"));
    EXPECT_TRUE(authenticated);
    EXPECT_EQ(TestSupport::adb({QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                QStringLiteral("echo through-the-tunnel")}),
              QStringLiteral("through-the-tunnel"));

    TestSupport::adb({QStringLiteral("disconnect"), serial});
    tunnel->stop();
    // The callbacks refer to locals of this test. After the stop, an empty job run through the
    // queue lets those already queued finish before the tunnel is released.
    queue.sync([] {});
    tunnel.reset();
    simulator.stop();
    const std::lock_guard guard(lock);
    // The only report allowed is the end of the relay when adb hung up.
    for (const QString& text : reports) {
        EXPECT_EQ(text, QStringLiteral("手机投屏连接中断"));
    }
}

} // namespace
