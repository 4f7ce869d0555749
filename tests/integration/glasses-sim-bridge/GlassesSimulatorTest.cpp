/*
 * Drives the whole simulator the way a desktop would, first as an object in this process and then
 * as the executable. The helper plays the desktop: it opens the TLS tunnel, checks the certificate
 * against the pairing code, sends the secret and exchanges the first adb message. Around that, the
 * tests check what a start publishes and what a stop removes, and that a folder which was there
 * beforehand survives a refused start.
 */
#include "bridge/GlassesSimulator.h"
#include "BridgeTestHelpers.h"
#include "adb/AdbMessage.h"
#include "bridge/PairingPayload.h"
#include "common/GlassesSandbox.h"
#include "support/TestSupport.h"
#include "transport/BridgeProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

using namespace BridgeTestHelpers;

namespace {

// Only makes up a name and creates nothing. That matters for sandboxRoot, because the simulator
// refuses a folder that already exists with something in it.
QString freshFolder(const char* name) {
    return TestSupport::scratchFolder() + QLatin1Char('/') + QLatin1String(name) +
           QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Opens the tunnel with the code and says hello as the adb host would; returns the glasses'
// first transport message, or none.
std::optional<AdbMessage> helloThroughTunnel(const QString& address, const QByteArray& code) {
    auto phone = connectTls(address, BridgeProtocol::bridgePort);
    const QList<QSslCertificate> chain = phone->peerCertificateChain();
    EXPECT_FALSE(chain.isEmpty());
    // The code starts with the SHA-256 of the certificate in DER form, and the secret follows it.
    // The pin is checked before the secret is written, so a wrong certificate never receives it.
    // The empty check must come first, as first() needs an element.
    if (chain.isEmpty() ||
        QCryptographicHash::hash(chain.first().toDer(), QCryptographicHash::Sha256) !=
            code.left(BridgeProtocol::fingerprintLength)) {
        ADD_FAILURE() << "the certificate does not hash to the code's fingerprint";
        return std::nullopt;
    }
    phone->write(code.mid(BridgeProtocol::fingerprintLength));
    // Takes a single byte, so anything the glasses send after it stays in the socket for the
    // message loop. A timeout gives an empty array and fails here like a wrong byte does.
    if (readExactly(*phone, 1) != QByteArray(1, char(BridgeProtocol::acceptanceByte))) {
        ADD_FAILURE() << "the secret was not accepted";
        return std::nullopt;
    }
    // The text has 23 characters; the explicit size of 24 takes its terminating zero along.
    phone->write(AdbMessage{AdbMessage::CNXN, AdbMessage::version, AdbMessage::maxPayload,
                            QByteArray("host::features=shell_v2", 24)}
                     .encode());
    QByteArray buffer;
    AdbMessage message;
    const bool arrived = TestSupport::waitUntil([&] {
        // A message can arrive in pieces, so the buffer is kept across polls until take() finds a
        // whole one.
        buffer += phone->readAll();
        return AdbMessage::take(buffer, message) == AdbMessage::Take::message;
    });
    return arrived ? std::optional(message) : std::nullopt;
}

TEST(GlassesSimulator, RelaysTheTunnelToItsGlassesAndCleansUp) {
    GlassesSimulator::Options options;
    // The bridge port is fixed, so a random loopback address keeps tests that run at the same time
    // from colliding.
    options.addresses = {TestSupport::randomLoopbackAddress()};
    options.deviceName = QStringLiteral("Relay Test Glasses");
    options.eventsLogPath = freshFolder("events") + QStringLiteral(".jsonl");
    options.sandboxRoot = freshFolder("sandbox");
    GlassesSimulator simulator(options);
    QString error;
    ASSERT_TRUE(simulator.start(error)) << error.toStdString();
    EXPECT_EQ(simulator.address(), options.addresses.first());
    ASSERT_EQ(simulator.pairingCode().size(), BridgeProtocol::pairingCodeLength);
    EXPECT_EQ(simulator.payload(),
              PairingPayload::text(options.addresses, simulator.pairingCode()));
    EXPECT_TRUE(QFileInfo(simulator.sandbox().files()).isDir());

    const auto hello = helloThroughTunnel(simulator.address(), simulator.pairingCode());
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->command, AdbMessage::CNXN);
    // The semicolon closes the property, so a longer model name that merely starts like this one
    // does not match.
    EXPECT_TRUE(hello->data.contains("ro.product.model=Relay Test Glasses;")) << hello->data.data();
    const auto secrets = eventsNamed(options.eventsLogPath, QStringLiteral("bridge_secret"));
    ASSERT_EQ(secrets.size(), 1u);
    EXPECT_TRUE(secrets.front().value(QStringLiteral("ok")).toBool());

    simulator.stop();
    EXPECT_FALSE(QFileInfo::exists(options.sandboxRoot));
    QSslSocket gone;
    // The stop must release the listening port as well as delete the sandbox.
    gone.connectToHost(options.addresses.first(), BridgeProtocol::bridgePort);
    EXPECT_FALSE(gone.waitForConnected(3000));
}

TEST(GlassesSimulator, RefusesASandboxFolderItDidNotMake) {
    GlassesSimulator::Options options;
    options.addresses = {TestSupport::randomLoopbackAddress()};
    options.sandboxRoot = freshFolder("existing");
    ASSERT_TRUE(QDir().mkpath(options.sandboxRoot));
    QFile mine(options.sandboxRoot + QStringLiteral("/keep.txt"));
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.close();
    GlassesSimulator simulator(options);
    QString error;
    EXPECT_FALSE(simulator.start(error));
    EXPECT_FALSE(error.isEmpty());
    // Stopping after the failed start must not clean up a folder that belongs to somebody else.
    simulator.stop();
    EXPECT_TRUE(QFileInfo::exists(mine.fileName()));
}

// The executable as the end-to-end tests and the demo use it.
TEST(GlassesSimulatorExecutable, PublishesItsPairingServesAdbAndStopsOnSigterm) {
    const QString out = freshFolder("out");
    const QString address = TestSupport::randomLoopbackAddress();
    const quint16 adbPort = TestSupport::freeLoopbackPort();
    QProcess simulator;
    // Only standard error passes through to the test's console; standard output stays readable
    // here for the check of the pairing line.
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim"),
                    {QStringLiteral("--phone"), address, QStringLiteral("--out"), out,
                     QStringLiteral("--adb-listen"), QString::number(adbPort),
                     QStringLiteral("--device-name"), QStringLiteral("Sim Exec Glasses")});
    ASSERT_TRUE(simulator.waitForStarted());
    // The ready file is the signal that the pairing files can be read, which happens right after
    // this wait.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return QFileInfo::exists(out + QStringLiteral("/ready")); }, 20s));

    QFile pairing(out + QStringLiteral("/pairing.txt"));
    ASSERT_TRUE(pairing.open(QIODevice::ReadOnly));
    const QString payload = QString::fromUtf8(pairing.readAll());
    const QStringList fields = payload.split(QLatin1Char('|'));
    ASSERT_EQ(fields.size(), 3) << payload.toStdString();
    EXPECT_EQ(fields[0], QStringLiteral("tavik-bridge/1"));
    EXPECT_EQ(fields[1], address);
    const QByteArray code = QByteArray::fromHex(fields[2].toLatin1());
    ASSERT_EQ(code.size(), BridgeProtocol::pairingCodeLength);
    EXPECT_EQ(decodeQr(QImage(out + QStringLiteral("/pairing.png"))),
              std::vector<std::string>{payload.toStdString()});
    // The terminal names the code's file and never shows the secret.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return simulator.canReadLine(); }));
    EXPECT_EQ(QString::fromUtf8(simulator.readLine()).trimmed(),
              QStringLiteral("pairing code in ") + out + QStringLiteral("/pairing.png"));
    // peek() looks at what else was printed without consuming it; the third field is the code in
    // hex.
    EXPECT_FALSE(simulator.peek(4096).contains(fields[2].toLatin1()));

    const auto hello = helloThroughTunnel(address, code);
    ASSERT_TRUE(hello);
    EXPECT_TRUE(hello->data.contains("ro.product.model=Sim Exec Glasses;")) << hello->data.data();

    const QString serial = QStringLiteral("127.0.0.1:%1").arg(adbPort);
    TestSupport::adb({QStringLiteral("connect"), serial});
    // Right after a connect adb may still report another state, so the state is polled.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return TestSupport::adb({QStringLiteral("-s"), serial, QStringLiteral("get-state")}) ==
               QLatin1String("device");
    }));
    TestSupport::adb({QStringLiteral("disconnect"), serial});

    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished(10'000));
    // terminate() sends SIGTERM. A normal exit shows that the program handled the signal and left
    // by itself, where an unhandled one would count as a crash.
    EXPECT_EQ(simulator.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(simulator.exitCode(), 0);
    // The sandbox and the ready file go with the process, while the events log stays for reading
    // afterwards.
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/sandbox")));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/ready")));
    EXPECT_FALSE(eventsNamed(out + QStringLiteral("/events.jsonl"), QStringLiteral("bridge_secret"))
                     .empty());
}

} // namespace
