// The desktop invitation against a phone on loopback: raw bytes for the sealed exchange, and the
// simulator's scanning phone with its faults.
#include "InvitationFixture.h"
#include "common/EventsLog.h"
#include "pairing/SealedBox.h"
#include "platform/SerialQueue.h"
#include "transport/BridgeProtocol.h"

#include <mutex>

using namespace std::chrono_literals;

namespace {

// A sealed box opens only under the label it was sealed with, so the request and its
// acknowledgement use one each and neither can stand in for the other.
const QByteArray pairLabel(BridgeProtocol::pairContextLabel);
const QByteArray acknowledgementLabel(BridgeProtocol::acknowledgementContextLabel);

// Each byte has its own value, counting up from 0xa0, so a code that comes back shifted, cut or
// reordered fails the comparison. A code of one repeated byte would hide such a mix-up.
QByteArray pairingCode() {
    QByteArray code;
    for (int i = 0; i < BridgeProtocol::pairingCodeLength; ++i) {
        code.append(char(0xa0 + i));
    }
    return code;
}

class DesktopInvitationTest : public ::testing::Test {
protected:
    // Starts an invitation and returns once its first event has arrived, which must be Ready. A
    // failed ASSERT here only leaves this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to end the test too. Call it before sealed(), which needs the key in
    // target.
    void open(DesktopInvitation::Timing timing = {},
              const InvitationAddresses::Offer& offered = loopbackOffer) {
        invitation = DesktopInvitation::create(queue, offered, timing);
        invitation->start([this](const DesktopInvitation::Event& event) {
            const std::lock_guard guard(lock);
            events.push_back(event);
        });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return eventCount() == 1; }));
        // event() returns a copy, and get_if points into its argument, so the copy needs a name
        // that lives as long as the pointer is used. The tests below do the same with the second
        // event.
        const auto first = event(0);
        const auto* ready = std::get_if<DesktopInvitation::Ready>(&first);
        ASSERT_NE(ready, nullptr);
        payload = ready->payload;
        // The tests dial the port and use the key read back from the payload, as a phone would,
        // rather than asking the invitation for them.
        target = *DesktopScan::Invitation::parse(payload);
    }

    // Members are destroyed in reverse order, so events and lock go before invitation. The
    // callback uses both, so it must have run for the last time before this returns: stop() ends
    // the invitation, and the empty job waits behind whatever the queue already holds.
    void TearDown() override {
        if (invitation) {
            invitation->stop();
        }
        queue.sync([] {});
    }

    std::size_t eventCount() {
        const std::lock_guard guard(lock);
        return events.size();
    }
    DesktopInvitation::Event event(std::size_t index) {
        const std::lock_guard guard(lock);
        return events.at(index);
    }
    // An empty key means the key of the open invitation.
    QByteArray sealed(const QByteArray& plaintext, const QByteArray& label,
                      const QByteArray& key = {}) {
        return *SealedBox::seal(key.isEmpty() ? target.key : key, plaintext, label);
    }

    // Declared first so that it is destroyed last, after the invitation that was created on it.
    SerialQueue queue{"com.qorvi.vistrel.invite"};
    std::shared_ptr<DesktopInvitation> invitation;
    std::mutex lock;
    std::vector<DesktopInvitation::Event> events;
    QString payload;
    DesktopScan::Invitation target;
};

} // namespace

TEST_F(DesktopInvitationTest, PayloadNamesTheTagAddressesPortAndAFreshKey) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The payload is four fields joined by '|': tag, address, port and key. The key field must be
    // 64 characters with no capitals.
    const QStringList fields = payload.split(QLatin1Char('|'));
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields[0], QStringLiteral("tavik-desktop/1"));
    EXPECT_EQ(fields[1], QStringLiteral("127.0.0.1"));
    // toUShort() gives 0 for text that is not a port number, so the check for a non-zero port
    // below also catches a malformed field.
    EXPECT_EQ(fields[2].toUShort(), target.port);
    EXPECT_NE(target.port, 0);
    EXPECT_EQ(fields[3], fields[3].toLower());
    EXPECT_EQ(fields[3].size(), 64);

    // A second invitation never shares the key or the port.
    auto other = DesktopInvitation::create(queue, loopbackOffer);
    std::optional<QString> otherPayload;
    std::mutex otherLock;
    other->start([&](const DesktopInvitation::Event& event) {
        const std::lock_guard guard(otherLock);
        otherPayload = std::get<DesktopInvitation::Ready>(event).payload;
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const std::lock_guard guard(otherLock);
        return otherPayload.has_value();
    }));
    const auto second = *DesktopScan::Invitation::parse(*otherPayload);
    EXPECT_NE(second.key, target.key);
    // Both invitations are listening on the same loopback address at this point, so they cannot
    // share a port.
    EXPECT_NE(second.port, target.port);
    // The callback refers to otherLock and otherPayload on this stack frame, so this invitation is
    // stopped here and not left to TearDown(), which only knows the fixture's own.
    other->stop();
}

// Each refused message leaves the connection closed with nothing sent back and nothing
// reported; the invitation then still pairs the right message.
struct Refusal {
    const char* name;
    // A function rather than ready-made bytes, because the parameters are built before any test
    // runs and the key exists only once open() has returned.
    std::function<QByteArray(const QByteArray& key)> message;
};

// Joins the fixture's open() and sealed() with GetParam(), so that each refusal runs against an
// invitation of its own.
class SealedExchangeRefusal : public DesktopInvitationTest,
                              public ::testing::WithParamInterface<Refusal> {};

TEST_P(SealedExchangeRefusal, DropsTheConnectionSilentlyAndKeepsAccepting) {
    // The 1500 ms exchange limit is there for the cases that send 75 bytes or none: they give the
    // desktop nothing complete to judge, so only a deadline can close them. The 60 s expiry keeps
    // the invitation alive for the good message that follows.
    ASSERT_NO_FATAL_FAILURE(open({.expiry = 60s, .exchange = 1500ms}));
    const Exchange refused = exchange(target.port, GetParam().message(target.key));
    EXPECT_TRUE(refused.closed);
    EXPECT_TRUE(refused.received.isEmpty()) << refused.received.toHex().toStdString();
    // The one event is the Ready that open() waited for.
    EXPECT_EQ(eventCount(), 1u);

    const QByteArray message = sealed(pairingCode(), pairLabel);
    // Sealing adds 28 bytes: the one-byte acknowledgement becomes 29, and a 48-byte pairing code
    // becomes 76. A change to the code length or the box format has to update these numbers and
    // the cut of 75 in the cases below.
    ASSERT_EQ(message.size(), 76);
    const Exchange accepted = exchange(target.port, message);
    ASSERT_EQ(accepted.received.size(), 29);
    // Opening the reply with the invitation's key and the acknowledgement label shows that it was
    // sealed by a holder of that key, and as an acknowledgement.
    EXPECT_EQ(SealedBox::open(target.key, accepted.received, acknowledgementLabel),
              QByteArray(1, char(BridgeProtocol::acknowledgementValue)));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return eventCount() == 2; }));
    const auto second = event(1);
    const auto* paired = std::get_if<DesktopInvitation::Paired>(&second);
    ASSERT_NE(paired, nullptr);
    EXPECT_EQ(paired->pairing.addresses, QStringList{QStringLiteral("127.0.0.1")});
    EXPECT_EQ(paired->pairing.code, pairingCode());
}

// Each case spoils one thing and keeps the rest right, so a failure points at the check that let
// it through. The case name becomes part of the test name and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Messages, SealedExchangeRefusal,
    ::testing::Values(Refusal{"WrongLabel",
                              [](const QByteArray& key) {
                                  // The key, the code and the length of 76 bytes are right; only
                                  // the label differs.
                                  return *SealedBox::seal(key, pairingCode(),
                                                          acknowledgementLabel + "xx");
                              }},
                      Refusal{"WrongKey",
                              [](const QByteArray&) {
                                  return *SealedBox::seal(SealedBox::randomKey(), pairingCode(),
                                                          pairLabel);
                              }},
                      Refusal{"FlippedBit",
                              [](const QByteArray& key) {
                                  QByteArray box = *SealedBox::seal(key, pairingCode(), pairLabel);
                                  // One changed bit leaves the length at 76, so the box has to be
                                  // refused when it is opened and not by its size.
                                  box[30] = char(box[30] ^ 0x04);
                                  return box;
                              }},
                      Refusal{"ShortAndWaiting",
                              [](const QByteArray& key) {
                                  // One byte short of 76: the desktop cannot tell this from a
                                  // message still on its way, so it waits for the rest until the
                                  // deadline.
                                  return SealedBox::seal(key, pairingCode(), pairLabel)->left(75);
                              }},
                      Refusal{"Long",
                              [](const QByteArray& key) {
                                  // One extra byte of plaintext gives a correctly sealed box of 77
                                  // bytes, so the key and label are right and only the size is
                                  // wrong.
                                  return *SealedBox::seal(key, pairingCode() + "!", pairLabel);
                              }},
                      Refusal{"Nothing", [](const QByteArray&) { return QByteArray(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopInvitationTest, AUsedInvitationRefusesTheNextPhoneAndNeverExpires) {
    // The expiry has to be long enough for the first pairing to finish and shorter than the 2 s
    // watch at the end, which would otherwise stop before the expiry could show itself.
    ASSERT_NO_FATAL_FAILURE(open({.expiry = 1500ms, .exchange = 4s}));
    const QByteArray message = sealed(pairingCode(), pairLabel);
    EXPECT_EQ(exchange(target.port, message).received.size(), 29);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return eventCount() == 2; }));

    // The same bytes that were just accepted, so the refusal can only come from the invitation
    // having been used.
    const Exchange again = exchange(target.port, message);
    EXPECT_TRUE(again.closed);
    EXPECT_TRUE(again.received.isEmpty());
    // Past the expiry: still only ready and paired (a third event ends the wait at once).
    EXPECT_FALSE(TestSupport::waitUntil([&] { return eventCount() != 2; }, 2s));
    EXPECT_EQ(eventCount(), 2u);
}

TEST_F(DesktopInvitationTest, ExpiresThenRefusesEveryone) {
    ASSERT_NO_FATAL_FAILURE(open({.expiry = 300ms, .exchange = 4s}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return eventCount() == 2; }));
    const auto second = event(1);
    const auto* ended = std::get_if<DesktopInvitation::Ended>(&second);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->message, QStringLiteral("投屏码已过期，请刷新投屏码。"));
    // Sealed with the right key and label, so only the expiry stands in its way.
    const Exchange late = exchange(target.port, sealed(pairingCode(), pairLabel));
    EXPECT_TRUE(late.closed);
    EXPECT_TRUE(late.received.isEmpty());
}

// A connection to the invitation from a loopback source address of its own, sending bytes at
// once (none: it holds the connection and says nothing).
std::unique_ptr<QTcpSocket> connectFrom(const char* source, quint16 port,
                                        const QByteArray& bytes = {}) {
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(QHostAddress(QLatin1String(source))));
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(10'000)) << source;
    if (!bytes.isEmpty()) {
        // write() only fills Qt's buffer; flush() hands the bytes to the system now, without
        // waiting for the event loop. The caller must keep the returned socket, since destroying
        // it closes the connection.
        socket->write(bytes);
        socket->flush();
    }
    return socket;
}

// No test closes these sockets itself, so a change to the unconnected state means that the desktop
// ended the connection.
bool closedByDesktop(QTcpSocket& socket, std::chrono::milliseconds timeout = 10s) {
    return TestSupport::waitUntil(
        [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeout);
}

// Looks at the state once, without waiting. It says something only after closedByDesktop() has
// seen a later connection end, which is how the tests use it.
bool connected(const QTcpSocket& socket) {
    return socket.state() == QAbstractSocket::ConnectedState;
}

// The desktop takes connections in the order their handshakes completed, so a socket found
// closed was judged after every socket connected before it.
TEST_F(DesktopInvitationTest, OneAddressHoldsAtMostTwoExchangesAndThePhoneStillPairs) {
    // Both deadlines are 30 s, well past the 10 s that closedByDesktop() waits, so a close seen
    // here comes from the limit on connections and not from a timeout.
    ASSERT_NO_FATAL_FAILURE(open({.expiry = 60s, .exchange = 30s, .firstByte = 30s}));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectFrom("127.0.0.5", target.port));
    }
    EXPECT_TRUE(closedByDesktop(*held[2]));
    EXPECT_TRUE(closedByDesktop(*held[3]));
    EXPECT_TRUE(connected(*held[0]) && connected(*held[1]));

    // The two held connections are still open, yet the phone is served and paired.
    const Exchange phone = exchange(target.port, sealed(pairingCode(), pairLabel));
    EXPECT_EQ(phone.received.size(), 29);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return eventCount() == 2; }));
    EXPECT_TRUE(std::holds_alternative<DesktopInvitation::Paired>(event(1)));
}

TEST_F(DesktopInvitationTest, WhenFullANewAddressPushesOutTheOldestSilentConnection) {
    ASSERT_NO_FATAL_FAILURE(open({.expiry = 60s, .exchange = 30s, .firstByte = 30s}));
    // Ten of the 76 bytes: enough to count as having spoken, too few to be judged as a message.
    const QByteArray part = sealed(pairingCode(), pairLabel).left(10);
    // Full: two silent from one address, one that has sent part of its message, one silent.
    auto oldest = connectFrom("127.0.0.5", target.port);
    auto second = connectFrom("127.0.0.5", target.port);
    auto talking = connectFrom("127.0.0.6", target.port, part);
    auto third = connectFrom("127.0.0.7", target.port);

    // An address already in progress pushes nobody out.
    auto again = connectFrom("127.0.0.7", target.port);
    EXPECT_TRUE(closedByDesktop(*again));
    EXPECT_TRUE(connected(*oldest));

    auto newcomer = connectFrom("127.0.0.8", target.port);
    EXPECT_TRUE(closedByDesktop(*oldest));
    EXPECT_TRUE(connected(*second) && connected(*talking) && connected(*third) &&
                connected(*newcomer));
    // The places now belong to second, talking, third and newcomer. The oldest silent one is
    // second, so it makes room for this address.
    auto next = connectFrom("127.0.0.9", target.port);
    EXPECT_TRUE(closedByDesktop(*second));
    EXPECT_TRUE(connected(*talking) && connected(*third));

    // The phone meets a full desktop as well and gets in by the same rule. The connection that has
    // spoken is now the oldest of the four but is passed over, since only silent ones give way.
    const Exchange phone = exchange(target.port, sealed(pairingCode(), pairLabel));
    EXPECT_EQ(phone.received.size(), 29);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return eventCount() == 2; }));
    EXPECT_TRUE(std::holds_alternative<DesktopInvitation::Paired>(event(1)));
}

TEST_F(DesktopInvitationTest, FullOfTalkingConnectionsRefusesTheNewcomer) {
    ASSERT_NO_FATAL_FAILURE(open({.expiry = 60s, .exchange = 30s, .firstByte = 30s}));
    const QByteArray part = sealed(pairingCode(), pairLabel).left(10);
    std::vector<std::unique_ptr<QTcpSocket>> talking;
    // Two addresses with two connections each fill the four places without breaking the limit per
    // address. All of them have sent something, so there is no silent one to push out.
    for (const char* source : {"127.0.0.5", "127.0.0.5", "127.0.0.6", "127.0.0.6"}) {
        talking.push_back(connectFrom(source, target.port, part));
    }
    auto newcomer = connectFrom("127.0.0.8", target.port);
    EXPECT_TRUE(closedByDesktop(*newcomer));
    for (const auto& socket : talking) {
        EXPECT_TRUE(connected(*socket));
    }
    EXPECT_EQ(eventCount(), 1u);
}

TEST_F(DesktopInvitationTest, SilenceEndsAConnectionAtTheFirstByteDeadlineAndPartOfAMessageLater) {
    // The two deadlines lie far apart, 500 ms and 6 s, so the order of the closes shows which one
    // applied to which connection.
    ASSERT_NO_FATAL_FAILURE(open({.expiry = 60s, .exchange = 6s, .firstByte = 500ms}));
    // Opened before the silent one, so with a single shared deadline it would be closed first and
    // the connected() check below would fail.
    auto talking = connectFrom("127.0.0.6", target.port, sealed(pairingCode(), pairLabel).left(10));
    auto silent = connectFrom("127.0.0.5", target.port);
    EXPECT_TRUE(closedByDesktop(*silent));
    EXPECT_TRUE(connected(*talking));
    EXPECT_TRUE(closedByDesktop(*talking, 30s));
    EXPECT_EQ(eventCount(), 1u);
}

TEST_F(DesktopInvitationTest, ListensOnTheOfferedAddressesOnly) {
    const QStringList offered{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")};
    // The invitation calls this function for its addresses, and one port has to serve both of
    // them.
    ASSERT_NO_FATAL_FAILURE(open({}, [&] { return offered; }));
    EXPECT_EQ(target.addresses, offered);
    for (const QString& address : offered) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(address), target.port);
        EXPECT_TRUE(socket.waitForConnected(10'000)) << address.toStdString();
    }
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, target.port);
    EXPECT_FALSE(other.waitForConnected(10'000));
    EXPECT_EQ(other.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(DesktopInvitationTest, StoppingReportsNothingAndClosesTheListener) {
    ASSERT_NO_FATAL_FAILURE(open());
    invitation->stop();
    // Waits for the stop to be carried out on the queue, so the port is not tried while the
    // listener is still closing.
    queue.sync([] {});
    const Exchange after = exchange(target.port, sealed(pairingCode(), pairLabel));
    EXPECT_TRUE(after.closed);
    EXPECT_TRUE(after.received.isEmpty());
    EXPECT_EQ(eventCount(), 1u);
}

// The simulator's scanning phone, against the same invitation, with each of its faults.
struct ScanCase {
    const char* name;
    // Left as {} for a phone that does everything right.
    DesktopScan::Faults faults;
    // Whether the phone gets its acknowledgement. The same flag decides whether the desktop must
    // report a Paired event, so both ends have to agree.
    bool pairs;
    bool expires; // the invitation ends before the phone scans
};

class DesktopScanFaults : public DesktopInvitationTest,
                          public ::testing::WithParamInterface<ScanCase> {};

TEST_P(DesktopScanFaults, OnlyTheFaithfulPhoneIsAcknowledged) {
    const ScanCase& scanCase = GetParam();
    // With expires set, the invitation ends after 300 ms while the phone waits 1 s before it
    // scans. In the other cases 60 s rules the expiry out, and the 1500 ms limit ends the exchange
    // with a phone that says too little.
    ASSERT_NO_FATAL_FAILURE(open({.expiry = scanCase.expires ? 300ms : 60s, .exchange = 1500ms}));
    // The phone gets its own queue, apart from the invitation's. The queue, the log, the lock and
    // the result are declared before scan because it refers to them, so it is destroyed first.
    SerialQueue phoneQueue("com.qorvi.vistrel.sim.scan");
    EventsLog phoneEvents;
    std::mutex doneLock;
    // Empty until the phone reports, which keeps "no answer yet" apart from a reported false.
    std::optional<bool> acknowledged;
    DesktopScan scan(phoneQueue, phoneEvents, target, pairingCode(), scanCase.faults,
                     [&](bool ok, const QString&) {
                         const std::lock_guard guard(doneLock);
                         acknowledged = ok;
                     });
    scan.start();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const std::lock_guard guard(doneLock);
            return acknowledged.has_value();
        },
        20s));
    EXPECT_EQ(*acknowledged, scanCase.pairs);
    // Pairing and expiry each add one event to Ready; a faulty phone adds none, since the desktop
    // does not report refused exchanges.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return eventCount() == (scanCase.pairs || scanCase.expires ? 2u : 1u); }));
    if (scanCase.pairs) {
        EXPECT_EQ(std::get<DesktopInvitation::Paired>(event(1)).pairing.code, pairingCode());
    } else if (scanCase.expires) {
        EXPECT_EQ(std::get<DesktopInvitation::Ended>(event(1)).message,
                  QStringLiteral("投屏码已过期，请刷新投屏码。"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phones, DesktopScanFaults,
    ::testing::Values(ScanCase{"Faithful", {}, true, false},
                      ScanCase{"WrongKey", {.wrongKey = true}, false, false},
                      ScanCase{"ShortMessage", {.shortMessage = true}, false, false},
                      ScanCase{"Silent", {.silent = true}, false, false},
                      ScanCase{"LateAfterExpiry", {.delay = 1s}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });
