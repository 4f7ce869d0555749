/*
 * Tests the phone side of the tunnel with a real TLS client at one end and a plain TCP server in
 * place of the glasses daemon at the other. A client connects, sends the secret and reads a
 * one-byte answer; after an acceptance the tunnel port relays bytes to the daemon, and the input
 * port sends the records of a script. Faults set in the options before the start change that
 * course, and the tests follow the effect both on the sockets and in the events log. The last two
 * tests parse input scripts without a bridge.
 */
#include "bridge/PhoneBridge.h"
#include "BridgeTestHelpers.h"
#include "bridge/BridgeIdentity.h"
#include "common/EventsLog.h"
#include "platform/SerialQueue.h"
#include "support/TestSupport.h"
#include "transport/BridgeProtocol.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using namespace BridgeTestHelpers;

// A phone bridge on a random loopback address, relaying to a plain TCP server that stands for
// the glasses daemon. Each test sets its faults and script before calling startBridge.
class PhoneBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free one, which can be read only once the server
        // listens.
        ASSERT_TRUE(daemon.listen(QHostAddress::LocalHost, 0));
        options.addresses = {TestSupport::randomLoopbackAddress()};
        options.daemonPort = daemon.serverPort();
    }

    // Makes a new identity on each call, so a secret from an earlier bridge is of no use with the
    // next one.
    void startBridge() {
        auto identity = BridgeIdentity::generate();
        ASSERT_TRUE(identity);
        bridge = std::make_unique<PhoneBridge>(queue, events, std::move(*identity), options);
        QString error;
        ASSERT_TRUE(bridge->start(error)) << error.toStdString();
    }

    // Connects, sends the secret (or a wrong one) and returns the socket for reading the answer.
    std::unique_ptr<QSslSocket> open(quint16 port, bool rightSecret = true) {
        auto socket = connectTls(options.addresses.first(), port);
        QByteArray secret = bridge->identity().secret;
        if (!rightSecret) {
            // XOR with a nonzero value changes the byte whatever it was, for example 0x00 to 0x5A,
            // so the secret is wrong for certain but keeps its length.
            secret[0] = static_cast<char>(secret[0] ^ 0x5A);
        }
        socket->write(secret);
        return socket;
    }

    std::vector<QJsonObject> eventsNamed(const QString& name) const {
        // Qualified because this member hides the function of the same name.
        return BridgeTestHelpers::eventsNamed(eventsPath, name);
    }

    QTcpServer daemon;
    const QString eventsPath = TestSupport::scratchFolder() + QStringLiteral("/events-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces) + ".jsonl";
    // The bridge is built on the events log and the queue and is declared after both, so it is
    // destroyed first.
    EventsLog events{eventsPath};
    SerialQueue queue{"com.qorvi.vistrel.sim.bridge"};
    PhoneBridge::Options options;
    std::unique_ptr<PhoneBridge> bridge;
};

TEST_F(PhoneBridgeTest, PinnedCertificateAndSecretOpenAByteRelayToTheDaemon) {
    startBridge();
    const QByteArray code = bridge->identity().pairingCode();
    ASSERT_EQ(code.size(), BridgeProtocol::pairingCodeLength);

    auto phone = connectTls(options.addresses.first(), BridgeProtocol::bridgePort);
    const QList<QSslCertificate> chain = phone->peerCertificateChain();
    ASSERT_FALSE(chain.isEmpty());
    EXPECT_EQ(QCryptographicHash::hash(chain.first().toDer(), QCryptographicHash::Sha256),
              code.left(BridgeProtocol::fingerprintLength));

    phone->write(code.mid(BridgeProtocol::fingerprintLength));
    EXPECT_EQ(readExactly(*phone, 1), QByteArray(1, char(BridgeProtocol::acceptanceByte)));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return daemon.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> glasses(daemon.nextPendingConnection());

    const QByteArray hello("CNXN from the desktop");
    phone->write(hello);
    EXPECT_EQ(readExactly(*glasses, hello.size()), hello);

    // More than the relay buffers at once, so its back-pressure path has to carry it.
    QByteArray bulk(3 * 1024 * 1024, '\0');
    for (qsizetype index = 0; index < bulk.size(); ++index) {
        // index * 7 alone repeats every 256 bytes. Adding index / 4096 shifts each block of 4 KiB
        // by one, so byte 0 is 0 and byte 4096 is 1, and a lost or swapped block shows in the
        // comparison.
        bulk[index] = static_cast<char>(index * 7 + index / 4096);
    }
    glasses->write(bulk);
    EXPECT_EQ(readExactly(*phone, bulk.size(), 30s), bulk);

    phone->disconnectFromHost();
    // The desktop closing its end must reach the daemon's side too.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return glasses->state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !eventsNamed("bridge_relay_closed").empty(); }));
    EXPECT_EQ(eventsNamed("bridge_relay_closed").front().value("reason").toString(),
              "desktop_closed");
    const auto secrets = eventsNamed("bridge_secret");
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_TRUE(secrets.front().value("ok").toBool());
}

struct OpeningCase {
    const char* name;
    quint16 port;
    bool rightSecret;
    PhoneBridge::Faults faults;
    // False means that a byte arrives but is not the acceptance byte.
    std::optional<bool> answerIsAcceptance; // none: no answer at all
    bool closesConnection;
};

TEST_F(PhoneBridgeTest, OpeningAnswersFollowTheSecretAndTheFaults) {
    // A refusal sends its answer and closes, on both ports alike. The wrong acceptance and the
    // silent bridge leave the connection open, so a client has to notice those by the byte or by
    // its own timeout.
    const OpeningCase cases[] = {
        {"wrong secret, tunnel", BridgeProtocol::bridgePort, false, {}, false, true},
        {"wrong secret, input", BridgeProtocol::inputPort, false, {}, false, true},
        {"refused secret", BridgeProtocol::bridgePort, true, {.refuseSecret = true}, false, true},
        {"wrong acceptance",
         BridgeProtocol::bridgePort,
         true,
         {.wrongAcceptance = true},
         false,
         false},
        {"silent bridge",
         BridgeProtocol::bridgePort,
         true,
         {.silentBridge = true},
         std::nullopt,
         false},
    };
    for (const OpeningCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Replaces the whole set, so no fault carries over from the case before.
        options.faults = test.faults;
        startBridge();
        auto phone = open(test.port, test.rightSecret);
        // The optional is tested for presence and not for its value: an expected false also waits
        // up to 10 s for its byte. Only the silent case uses the short wait, which it always
        // spends in full.
        const QByteArray answer = readExactly(*phone, 1, test.answerIsAcceptance ? 10s : 1500ms);
        if (test.answerIsAcceptance) {
            ASSERT_EQ(answer.size(), 1);
            EXPECT_EQ(answer[0] == char(BridgeProtocol::acceptanceByte), *test.answerIsAcceptance);
        } else {
            EXPECT_TRUE(answer.isEmpty());
        }
        // An expected close ends the wait early, while a connection that should stay open costs
        // the full 500 ms.
        const bool closed = TestSupport::waitUntil(
            [&] { return phone->state() == QAbstractSocket::UnconnectedState; },
            test.closesConnection ? 10s : 500ms);
        EXPECT_EQ(closed, test.closesConnection);
        // The next case listens on the same address and ports, so this bridge goes first.
        bridge.reset();
    }
}

TEST_F(PhoneBridgeTest, DropCutsTheFirstRelayOnceAndForGoodStopsListening) {
    for (const bool forGood : {false, true}) {
        SCOPED_TRACE(forGood ? "for good" : "once");
        options.faults = {.dropAfter = 300ms, .dropForGood = forGood};
        startBridge();
        // Both rounds write to the same log, so the second must not take the first round's close
        // event for its own.
        const std::size_t closedBefore = eventsNamed("bridge_relay_closed").size();
        auto phone = open(BridgeProtocol::bridgePort);
        ASSERT_EQ(readExactly(*phone, 1), QByteArray(1, char(BridgeProtocol::acceptanceByte)));
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return phone->state() == QAbstractSocket::UnconnectedState; }));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return eventsNamed("bridge_relay_closed").size() > closedBefore; }));
        EXPECT_EQ(eventsNamed("bridge_relay_closed").back().value("reason").toString(), "drop");

        // A bare TCP connect that never sends a secret opens no relay, so the one opened below is
        // still the second.
        QTcpSocket again;
        again.connectToHost(options.addresses.first(), BridgeProtocol::bridgePort);
        EXPECT_EQ(again.waitForConnected(5000), !forGood);
        if (!forGood) {
            // The next relay is not cut.
            auto second = open(BridgeProtocol::bridgePort);
            ASSERT_EQ(readExactly(*second, 1), QByteArray(1, char(BridgeProtocol::acceptanceByte)));
            // 800 ms is well past the 300 ms after which the first relay was cut, so a second cut
            // would show.
            EXPECT_FALSE(TestSupport::waitUntil(
                [&] { return second->state() == QAbstractSocket::UnconnectedState; }, 800ms));
        }
        bridge.reset();
        // Relays of this round may leave connections waiting at the daemon; each is taken and
        // deleted so that the next round starts with none.
        while (daemon.hasPendingConnections()) {
            std::unique_ptr<QTcpSocket>(daemon.nextPendingConnection());
        }
    }
}

TEST_F(PhoneBridgeTest, PauseHoldsTheDaemonStreamOnceThenDeliversIt) {
    options.faults = {.pauseStreamAfter = 100ms, .pauseStreamFor = 3000ms};
    startBridge();
    auto phone = open(BridgeProtocol::bridgePort);
    ASSERT_EQ(readExactly(*phone, 1), QByteArray(1, char(BridgeProtocol::acceptanceByte)));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return daemon.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> glasses(daemon.nextPendingConnection());
    // Writing only after the pause is logged makes sure that the bytes fall into it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !eventsNamed("bridge_pause").empty(); }));

    glasses->write("held");
    // One second lies well inside the 3 s pause, so nothing may come yet. The read below then has
    // 10 s, enough for the rest of the pause.
    EXPECT_TRUE(readExactly(*phone, 4, 1000ms).isEmpty());
    EXPECT_EQ(readExactly(*phone, 4), QByteArray("held"));
    // Once only: later bytes are not held for another pause.
    glasses->write("free");
    // The limit of 2 s is shorter than the pause, so bytes held for another full one would miss
    // it.
    EXPECT_EQ(readExactly(*phone, 4, 2000ms), QByteArray("free"));
}

TEST_F(PhoneBridgeTest, InputServiceSendsTheScriptAndLogsTheAnswers) {
    options.inputScript = TestSupport::scratchFolder() + QStringLiteral("/phone-input.txt");
    QFile script(options.inputScript);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("# the user touches, then asks about the menu\n"
                 "touch down 100 200 1000 2000\n"
                 "sleep 50\n"
                 "menu\n");
    // Closing writes the script to disk before the bridge starts with its path.
    script.close();
    startBridge();

    auto phone = open(BridgeProtocol::inputPort);
    ASSERT_EQ(readExactly(*phone, 1), QByteArray(1, char(BridgeProtocol::acceptanceByte)));
    // The first byte is 00 for down, the second is zero, then come four 16-bit numbers with the
    // high byte first: 0064 is 100, 00c8 is 200, 03e8 is 1000 and 07d0 is 2000. Two zero bytes
    // fill the record up to 12.
    EXPECT_EQ(readExactly(*phone, 12).toHex(), "00000064"
                                               "00c803e8"
                                               "07d00000");
    // The menu record follows directly: the sleep step only delays and sends no bytes of its own.
    EXPECT_EQ(readExactly(*phone, 12).toHex(), "05000000"
                                               "00000000"
                                               "00000000");
    ASSERT_FALSE(eventsNamed("input_open").empty());

    phone->write(QByteArray(1, '\1'));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !eventsNamed("phone_answer").empty(); }));
    EXPECT_EQ(eventsNamed("phone_answer").front().value("answer").toInt(), 1);
}

TEST(PhoneInputScript, EachActionBecomesItsRecord) {
    // Every record is 12 bytes, so 24 hex digits. Touch steps put the action first, up as 01 and
    // move as 02, and 65535 fills its field as ffff. Temple and wake steps start with 04 and carry
    // their code in the last byte; swipes start with 06 and use the same codes for left and right
    // as the temple. The double blank in the second line must not matter.
    const std::pair<const char*, const char*> cases[] = {
        {"touch move 0 0 1 1", "020000000000000100010000"},
        {"touch  up 65535 7 9 10", "0100ffff00070009000a0000"},
        {"temple back", "040000000000000000000004"},
        {"temple left", "040000000000000000000015"},
        {"temple right", "040000000000000000000016"},
        {"temple confirm", "040000000000000000000042"},
        {"wake", "0400000000000000000000e0"},
        {"swipe left", "060000000000000000000015"},
        {"swipe right", "060000000000000000000016"},
    };
    for (const auto& [line, hex] : cases) {
        SCOPED_TRACE(line);
        QString error;
        const auto steps = PhoneInputScript::parse(QString::fromLatin1(line), error, 1);
        ASSERT_TRUE(steps);
        ASSERT_EQ(steps->size(), 1u);
        EXPECT_EQ(steps->front().record.toHex(), QByteArray(hex));
    }
}

TEST(PhoneInputScript, ALineThatIsNoStepFailsTheScriptNamingIt) {
    // 65536 is one more than a 16-bit field holds, and the next line lacks a number. The others
    // use an unknown word, put something behind a step that takes nothing, or give a sleep no
    // number.
    for (const char* line : {"touch down 1 2 65536 4", "touch down 1 2 3", "temple up",
                             "swipe back", "sleep soon", "menu now", "tap 1 2"}) {
        SCOPED_TRACE(line);
        QString error;
        EXPECT_FALSE(
            PhoneInputScript::parse(QStringLiteral("wake\n") + QLatin1String(line), error, 7));
        EXPECT_TRUE(error.contains(QStringLiteral("line 8"))) << error.toStdString();
    }
}

} // namespace
