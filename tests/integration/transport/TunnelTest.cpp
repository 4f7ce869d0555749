/*
 * Runs the tunnel against TestBridge servers that accept, refuse, stay silent or show the wrong
 * certificate. A plain TCP client stands where adb would be, and the tunnel's callbacks on the
 * network queue are gathered in Observed, which the test thread polls. The cases cover relaying,
 * failure texts, certificate pinning, the separate phone input channel and the diagnostics file.
 * The servers must be listening before a client connects, because that connection is what makes
 * the tunnel call the phone.
 */
#include "TestBridge.h"

#include "platform/SerialQueue.h"
#include "support/TestSupport.h"
#include "transport/BridgeProtocol.h"
#include "transport/Tunnel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// The texts are compared whole, so a change of wording in the tunnel has to be made here too.
const QString refused = QStringLiteral("配对未完成。请检查眼镜的数据线，再扫描当前二维码。");
const QString remoteFailed =
    QStringLiteral("无法连接安卓手机。请确认桥接已启动、Mac 和手机能通过网络互访。");
const QString timedOut =
    QStringLiteral("连接超时。请确认手机桥接已启动，并且两台设备能通过网络互访。");
const QString interrupted = QStringLiteral("手机投屏连接中断");

// What the tunnel told its owner, gathered from the network queue.
class Observed {
    std::mutex lock;
    std::optional<quint16> port_;
    QStringList reports_;
    int authenticated_ = 0;
    std::vector<std::optional<PhonePreviewEvent>> events_;

    // Runs the function under the lock. The plain auto result makes the getters return copies, so
    // the caller holds no reference into guarded data after the unlock.
    template <class F> auto locked(F f) {
        const std::lock_guard guard(lock);
        return f();
    }

public:
    void setPort(quint16 value) {
        locked([&] { port_ = value; });
    }
    void addReport(const QString& text) {
        locked([&] { reports_ << text; });
    }
    void addAuthenticated() {
        locked([&] { ++authenticated_; });
    }
    void addEvent(std::optional<PhonePreviewEvent> event) {
        locked([&] { events_.push_back(std::move(event)); });
    }

    std::optional<quint16> port() {
        return locked([&] { return port_; });
    }
    QStringList reports() {
        return locked([&] { return reports_; });
    }
    int authenticated() {
        return locked([&] { return authenticated_; });
    }
    std::vector<std::optional<PhonePreviewEvent>> events() {
        return locked([&] { return events_; });
    }
};

class TunnelTest : public testing::Test {
protected:
    // Stopping comes first, then an empty job drains the queue, and only then is the tunnel
    // released. The callbacks use this fixture, so none may still be waiting when it is destroyed.
    // A test that stopped its tunnel itself comes through here a second time.
    void TearDown() override {
        if (tunnel) {
            tunnel->stop();
            queue.sync([] {});
            tunnel.reset();
        }
    }

    void startTunnel(const QByteArray& fingerprint) {
        tunnel = Tunnel::create(
            queue, address, fingerprint, secret, [this] { observed.addAuthenticated(); },
            [this](std::optional<PhonePreviewEvent> event, PhonePreviewInput::Reply reply) {
                // Only the menu question expects an answer. The reply is sent before the event is
                // recorded, and the event is moved from only after its last use here.
                if (event && std::holds_alternative<PhonePreviewEvent::MenuState>(event->value)) {
                    reply(true);
                }
                observed.addEvent(std::move(event));
            },
            [this](const QString& text) { observed.addReport(text); });
        tunnel->start([this](std::uint16_t port) { observed.setPort(port); });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return observed.port().has_value(); }));
    }

    // Needs startTunnel() first, since the port is read without a check. Connecting proves only
    // that the tunnel listens; the phone's answer comes later.
    std::unique_ptr<QTcpSocket> connectClient() {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, *observed.port());
        EXPECT_TRUE(client->waitForConnected(5000));
        return client;
    }

    // Sends data through the tunnel to the echoing bridge and reads it back.
    static void expectEcho(QTcpSocket& client, const QByteArray& data) {
        client.write(data);
        QByteArray back;
        // TCP may deliver the echo in pieces, so they are collected until enough has come. Surplus
        // bytes end the wait as well but fail the comparison.
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            back += client.readAll();
            return back.size() >= data.size();
        }));
        EXPECT_EQ(back, data);
    }

    bool waitForReport() {
        return TestSupport::waitUntil([&] { return !observed.reports().isEmpty(); });
    }

    SerialQueue queue{"com.qorvi.vistrel.network"};
    // The bridge and input ports are fixed, so a random loopback address keeps test runs from
    // competing for them.
    const QString address = TestSupport::randomLoopbackAddress();
    // Sixteen distinct bytes, so a shifted or shortened secret cannot compare equal.
    const QByteArray secret = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    Observed observed;
    std::shared_ptr<Tunnel> tunnel;
};

// Follows one tunnel through its life: a first client, a second one turned away, a third after the
// first has left, and the stop.
TEST_F(TunnelTest, RelaysOneClientAtATimeWithFreshAuthenticationUntilStopped) {
    TestBridge bridge(address, BridgeProtocol::bridgePort, TestBridge::Answer::accept);
    // Shares the bridge's identity because the tunnel is given a single fingerprint for both
    // channels.
    TestBridge input(address, BridgeProtocol::inputPort, TestBridge::Answer::accept,
                     bridge.identity());
    startTunnel(bridge.identity().fingerprint());

    auto first = connectClient();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return observed.authenticated() == 1; }));
    // Has to precede the echo, since received() also collects the relayed data and would no longer
    // equal the secret.
    EXPECT_EQ(bridge.received(), secret);
    // A TLS record carries at most 16 KiB. This size is 192 full records and 17 bytes, so the
    // relay has to handle both many records and a short last one.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    for (auto& byte : large) {
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    expectEcho(*first, large);
    // The phone input channel opened with the same secret once the phone accepted.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return input.received() == secret; }));

    // The second client gets a TCP connection and is then closed, while the first keeps relaying.
    // The phone never hears of it, hence the single bridge connection.
    auto second = connectClient();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return second->state() == QAbstractSocket::UnconnectedState; }));
    expectEcho(*first, "still relaying");
    EXPECT_EQ(bridge.connectionCount(), 1);

    // The client's leaving ends the relay with a report but leaves the tunnel listening. The
    // phone's connection must be gone too before the next client comes.
    first->disconnectFromHost();
    ASSERT_TRUE(waitForReport());
    EXPECT_EQ(observed.reports(), QStringList{interrupted});
    EXPECT_TRUE(TestSupport::waitUntil([&] { return bridge.openConnections().isEmpty(); }));

    auto third = connectClient();
    // Authentication is not carried over: the third client causes a new connection and a second
    // acceptance.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return observed.authenticated() == 2; }));
    EXPECT_EQ(bridge.acceptedCount(), 2);
    expectEcho(*third, "again");

    tunnel->stop();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return third->state() == QAbstractSocket::UnconnectedState; }));
    // The list still holds only the first report, so a stop asked for by the owner is not reported
    // as an interruption.
    EXPECT_EQ(observed.reports(), QStringList{interrupted});
    QTcpSocket late;
    // The port that served three clients must now refuse one.
    late.connectToHost(QHostAddress::LocalHost, *observed.port());
    EXPECT_FALSE(late.waitForConnected(2000));
}

// How the phone misbehaves and what the owner must then be told.
struct FailureCase {
    const char* name;
    std::optional<TestBridge::Answer> answer; // none: nothing listens at the address
    QString text;
    // Whether the TLS handshake gets far enough for the secret to be sent.
    bool secretArrives;
};

class TunnelFailure : public TunnelTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(TunnelFailure, ReportsItsTextAndClosesTheClient) {
    const auto& testCase = GetParam();
    std::unique_ptr<TestBridge> bridge;
    // Any value of the right length will do when nothing listens, since no certificate is ever
    // compared with it.
    QByteArray fingerprint(BridgeProtocol::fingerprintLength, '\x5a');
    if (testCase.answer) {
        bridge =
            std::make_unique<TestBridge>(address, BridgeProtocol::bridgePort, *testCase.answer);
        fingerprint = bridge->identity().fingerprint();
    }
    startTunnel(fingerprint);
    // Started before connecting, so it cannot start after the tunnel saw the client.
    QElapsedTimer sinceConnected;
    sinceConnected.start();
    auto client = connectClient();

    ASSERT_TRUE(waitForReport());
    const qint64 elapsed = sinceConnected.elapsed();
    EXPECT_EQ(observed.reports(), QStringList{testCase.text});
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(observed.authenticated(), 0);
    if (bridge) {
        EXPECT_EQ(bridge->received(), testCase.secretArrives ? secret : QByteArray());
    }
    // The silent bridge must be given at least 4 s, and the other failures must show within 3.9 s.
    // That separation proves that a refusal is recognised by itself and not merely by running into
    // the timeout.
    if (testCase.text == timedOut) {
        EXPECT_GE(elapsed, 4000);
    } else {
        EXPECT_LT(elapsed, 3900);
    }
}

// The first three cases get as far as the secret; the unreachable address fails before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TunnelFailure,
    testing::Values(
        FailureCase{"wrongAcceptanceByte", TestBridge::Answer::wrongByte, refused, true},
        FailureCase{"closedAfterSecret", TestBridge::Answer::closeAfterSecret, refused, true},
        FailureCase{"silentBridge", TestBridge::Answer::silent, timedOut, true},
        FailureCase{"unreachable", std::nullopt, remoteFailed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelTest, PeerFailingThePinNeverReceivesTheSecret) {
    TestBridge bridge(address, BridgeProtocol::bridgePort, TestBridge::Answer::accept);
    // The fingerprint of another fresh certificate, so the bridge answers properly but is not the
    // pinned peer.
    startTunnel(TestCertificate::generate().fingerprint());
    auto client = connectClient();
    // Data already waiting from the client must be held back as well as the secret.
    client->write("host::features=shell_v2");

    ASSERT_TRUE(waitForReport());
    EXPECT_EQ(observed.reports(), QStringList{Tunnel::outdatedCode});
    // The peer was really reached, so the empty record below means that the tunnel withheld the
    // data and not that it failed to connect.
    EXPECT_EQ(bridge.connectionCount(), 1);
    // A window for anything the tunnel might still send the peer, which must not come.
    TestSupport::waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(bridge.received().isEmpty()) << bridge.received().toHex().toStdString();
}

// Follows the input channel from the first events through an answer to a close by the phone and
// the reconnection after it.
TEST_F(TunnelTest, PhoneInputDeliversEventsAnswersAndReconnectsAfterAClose) {
    TestBridge bridge(address, BridgeProtocol::bridgePort, TestBridge::Answer::accept);
    TestBridge input(address, BridgeProtocol::inputPort, TestBridge::Answer::accept,
                     bridge.identity());
    input.afterAcceptance = [](QSslSocket& socket) {
        // Three messages of 12 bytes. In the first, 0064, 00c8, 03e8 and 07d0 are x 100, y 200,
        // width 1000 and height 2000. The second has x 1000 at width 1000, just past the last
        // valid column 999. They are sent together, so the tunnel must also split them itself.
        socket.write(QByteArray::fromHex("0000006400c803e807d00000"    // touch down
                                         "000003e800c803e807d00000"    // x at width: skipped
                                         "050000000000000000000000")); // launcher-menu question
    };
    // Without this the default would echo the menu answer back to the tunnel as input.
    input.afterAcceptanceData = [](QSslSocket&, const QByteArray&) {};
    startTunnel(bridge.identity().fingerprint());
    auto client = connectClient();

    const PhonePreviewEvent touch{
        PhonePreviewEvent::Touch{TouchAction::down, TouchPosition{100, 200, 1000, 2000}}};
    const PhonePreviewEvent menu{PhonePreviewEvent::MenuState{}};
    // Two events from three messages: the touch outside the picture is dropped without ending the
    // channel.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return observed.events().size() == 2; }));
    EXPECT_EQ(observed.events(), (std::vector<std::optional<PhonePreviewEvent>>{touch, menu}));
    // The reply of true reaches the phone as the single byte 1 after the secret.
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return input.received() == secret + QByteArray(1, '\x01'); }));

    QElapsedTimer sinceClose;
    sinceClose.start();
    // Closed from the phone's side; the waits above ensure that there is an open connection to
    // take.
    input.openConnections().first()->disconnectFromHost();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return observed.events().size() == 3; }));
    // An event without a value tells the owner that the input channel was lost.
    EXPECT_EQ(observed.events().back(), std::nullopt);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return input.connectionCount() == 2; }));
    // The tunnel pauses before it tries again, so a phone that keeps closing is not called in a
    // tight loop.
    EXPECT_GE(sinceClose.elapsed(), 1400);
    // The new connection sends the same three messages, adding two events to the three already
    // there.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return observed.events().size() == 5; }));
    // Losing the input channel alone is no interruption of the relay and must not be reported as
    // one.
    EXPECT_EQ(observed.reports(), QStringList{});
}

// The input service refuses with a wrong byte while the main bridge accepts, so only the input
// channel may give up.
TEST_F(TunnelTest, PhoneInputStopsAfterThreeRefusedAttempts) {
    TestBridge bridge(address, BridgeProtocol::bridgePort, TestBridge::Answer::accept);
    TestBridge input(address, BridgeProtocol::inputPort, TestBridge::Answer::wrongByte,
                     bridge.identity());
    startTunnel(bridge.identity().fingerprint());
    auto client = connectClient();

    ASSERT_TRUE(TestSupport::waitUntil([&] { return input.connectionCount() == 3; }));
    // A window for a fourth attempt, which must not come.
    TestSupport::waitUntil([] { return false; }, 2500ms);
    EXPECT_EQ(input.connectionCount(), 3);
    // Not even the event for a lost channel is sent, since the channel never opened.
    EXPECT_TRUE(observed.events().empty());
    expectEcho(*client, "relay unaffected");
}

// Tunnels of these tests write the ".network" diagnostics file, which starts out stale.
class TunnelLog : public TunnelTest {
protected:
    // The variable must be set before a test starts its tunnel. The stale line lets a test notice
    // when old content was not replaced.
    void SetUp() override {
        const QString name =
            QString::fromLatin1(testing::UnitTest::GetInstance()->current_test_info()->name());
        // Parameterized tests have names such as "Writes.../0", and the slash would make a folder
        // of it.
        logPath = TestSupport::scratchFolder() + QStringLiteral("/preview-") +
                  QString(name).replace(u'/', u'-') + QStringLiteral(".log");
        QFile stale(logPath + QStringLiteral(".network"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("left from an earlier tunnel\n");
        stale.close();
        qputenv("VISTREL_PREVIEW_LOG", logPath.toUtf8());
    }
    // The base class goes first, so the tunnel has finished before the variable is taken away.
    void TearDown() override {
        TunnelTest::TearDown();
        qunsetenv("VISTREL_PREVIEW_LOG");
    }

    // An unreadable file gives no lines, which suits polling. Empty parts are dropped because the
    // newline ending the last line would otherwise add one.
    QStringList lines() const {
        QFile file(logPath + QStringLiteral(".network"));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QString logPath;
};

// The pause between two writes by the phone, and whether it is long enough to be logged.
struct GapCase {
    const char* name;
    int pauseMs;
    bool gapLine;
};

class TunnelDiagnostics : public TunnelLog, public testing::WithParamInterface<GapCase> {};

TEST_P(TunnelDiagnostics, WritesAGapLineOnlyForLongPausesInThePhoneStream) {
    TestBridge bridge(address, BridgeProtocol::bridgePort, TestBridge::Answer::accept);
    const int pause = GetParam().pauseMs;
    bridge.afterAcceptance = [pause](QSslSocket& socket) {
        socket.write("first");
        // The socket is the timer's context object, so a connection destroyed early cancels the
        // write.
        QTimer::singleShot(pause, Qt::PreciseTimer, &socket, [&socket] { socket.write("second"); });
    };
    startTunnel(bridge.identity().fingerprint());
    auto client = connectClient();

    QByteArray relayed;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        relayed += client->readAll();
        // The exact match also shows that the acceptance byte is kept from the client.
        return relayed == "firstsecond";
    }));
    // The file is read only after the stop and the emptied queue, so pending writes cannot add to
    // it during the checks.
    tunnel->stop();
    queue.sync([] {});

    const QStringList lines = this->lines();
    // Either kind of line begins with a number. The second group exists only for a gap line and
    // holds its milliseconds.
    static const QRegularExpression line(
        QStringLiteral("^\\d+ (bridge_authenticated|tls_input gap_ms=(\\d+))$"));
    ASSERT_FALSE(lines.isEmpty());
    // Authentication must come first, which also shows that the stale line is gone.
    EXPECT_TRUE(line.match(lines.first()).hasMatch() &&
                lines.first().endsWith(QStringLiteral("bridge_authenticated")))
        << lines.first().toStdString();
    QList<int> gaps;
    for (const QString& text : lines) {
        const auto match = line.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        if (match.hasCaptured(2)) {
            gaps << match.captured(2).toInt();
        }
    }
    // The pause of 1000 ms must give one gap of 950 to 1500 ms, leaving room for timer and
    // scheduling delays. The pause of 300 ms must give none.
    if (GetParam().gapLine) {
        ASSERT_EQ(gaps.size(), 1);
        EXPECT_GE(gaps.first(), 950);
        EXPECT_LE(gaps.first(), 1500);
    } else {
        EXPECT_TRUE(gaps.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TunnelDiagnostics,
                         testing::Values(GapCase{"oneSecond", 1000, true},
                                         GapCase{"shortPause", 300, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TunnelLog, StatisticsLineCountsOnlyTheBytesOfItsOwnPeriod) {
    TestBridge bridge(address, BridgeProtocol::bridgePort, TestBridge::Answer::accept);
    // Sent after acceptance: inside the first report's period, which the handshake precedes.
    bridge.afterAcceptance = [](QSslSocket& socket) {
        // The delay separates these bytes from the handshake, so that they fall into the period
        // being measured.
        QTimer::singleShot(500ms, &socket, [&socket] { socket.write(QByteArray(1000, 'x')); });
    };
    startTunnel(bridge.identity().fingerprint());
    auto client = connectClient();

    // Captures the received bytes and accepts only a line without duplicate or unordered data,
    // which would distort the count.
    static const QRegularExpression statistics(
        QStringLiteral("^\\d+ tcp rtt_ms=\\d+ rtt_var_ms=\\d+ rx_bytes=(\\d+) duplicate_bytes=0 "
                       "unordered_bytes=0 tx_retrans_bytes=\\d+$"));
    QRegularExpressionMatch match;
    // Reads the file again on each round and keeps the first matching line, for up to 20 s.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            for (const QString& text : lines()) {
                if (const auto found = statistics.match(text); found.hasMatch()) {
                    match = found;
                    return true;
                }
            }
            return false;
        },
        20s));
    EXPECT_EQ(client->readAll().size(), 1000);
    // The 1000 bytes in TLS records; the certificate and the rest of the handshake would add more
    // than another kilobyte.
    const int received = match.captured(1).toInt();
    // The range leaves less than 200 bytes for TLS overhead, so a count that ran from the start of
    // the connection would exceed it.
    EXPECT_GE(received, 1000);
    EXPECT_LT(received, 1200);
}

} // namespace
