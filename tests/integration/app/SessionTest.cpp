// Sessions against the simulated phone bridge and glasses, through the real adb.
#include "SessionFixture.h"
#include "bridge/PairingPayload.h"

#include <QRegularExpression>
#include <QTcpSocket>

namespace {

const QString connecting = QStringLiteral("正在连接手机…");
const QString authenticated = QStringLiteral("手机已连接，正在连接眼镜…");
const QString reconnecting = QStringLiteral("正在重新连接手机…");
const QString reauthenticated = QStringLiteral("手机已重新连接，正在恢复画面…");
const QString userEnded = QStringLiteral("投屏已结束，可以换一台设备连接。");
const QString authorizeHint = QStringLiteral("若眼镜显示 USB 调试授权，请在眼镜上确认。");

// A wait that happened: never early, and late only by what a loaded machine may add.
void expectWait(double measured, double expected) {
    EXPECT_GE(measured, expected - 0.03);
    EXPECT_LE(measured, expected + 0.3);
}

QString interrupted(int n) {
    return QStringLiteral("投屏中断，正在重连（%1/4）…").arg(n);
}

} // namespace

class SessionTest : public SessionFixture {};

TEST_F(SessionTest, TypedPairingGoesOnlineAndTheUsersEndReleasesEverything) {
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline()) << texts().join(QLatin1Char('|')).toStdString();
    const QString serial = app->sessionSerial().value_or(QString());
    ASSERT_TRUE(serial.startsWith(QStringLiteral("127.0.0.1:"))) << serial.toStdString();
    // After the start-up note that no server file is there.
    EXPECT_EQ(texts().mid(texts().indexOf(connecting), 2),
              (QStringList{connecting, authenticated}));
    EXPECT_TRUE(TestSupport::adb({QStringLiteral("devices")})
                    .contains(serial + QStringLiteral("\tdevice")));
    EXPECT_TRUE(shown("stop"));

    click("stop");
    EXPECT_EQ(statusText(), QStringLiteral("正在结束投屏…"));
    ASSERT_TRUE(waitForStatus(userEnded));
    EXPECT_TRUE(shown("pairingStage"));
    EXPECT_FALSE(shown("stop"));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return adbRuns().contains(QStringLiteral("disconnect ") + serial); }));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return !TestSupport::adb({QStringLiteral("devices")}).contains(serial); }));
    // Nothing listens on the tunnel's port any more.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, serial.section(QLatin1Char(':'), 1).toUShort());
    EXPECT_FALSE(probe.waitForConnected(1000));
}

// No server file anywhere: the user is told which file is missing and where it goes, and can
// reopen the preview once it is there, or stop.
TEST_F(SessionTest, AMissingServerFileIsNamedWithWhereItGoes) {
    qunsetenv("SCRCPY_SERVER_PATH");
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return shown("previewButton"); }));
    const QString text = statusText();
    EXPECT_TRUE(text.contains(QStringLiteral("scrcpy-server"))) << text.toStdString();
    EXPECT_TRUE(text.contains(resources + QStringLiteral("/scrcpy"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("SCRCPY_SERVER_PATH"))) << text.toStdString();
    click("stop");
    EXPECT_TRUE(waitForStatus(userEnded));
}

TEST_F(SessionTest, UnauthorizedGlassesShowTheHintOnceThenComeOnline) {
    GlassesSimulator::Options options;
    options.unauthorizedSeconds = 3;
    startSimulator(options);
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline(30s)) << texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts().count(authorizeHint), 1);
}

// A connect that never reached the adb server (killed at its deadline while a loaded machine
// was still starting the server, say) leaves adb without the glasses, and adb never retries a
// device it never had: the wait asks again.
TEST_F(SessionTest, AConnectThatFailedOutrightIsAskedAgain) {
    const QString failed = TestSupport::scratchFolder() + QStringLiteral("/connect-failed");
    ASSERT_NO_FATAL_FAILURE(
        writeAdb(QStringLiteral("if [ \"$1\" = connect ] && [ ! -e '%1' ]; then\n"
                                "  : > '%1'; echo \"failed to connect to '$2'\"; exit 1\nfi")
                     .arg(failed)));
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline(30s)) << texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(QFile::exists(failed));
    EXPECT_EQ(adbRuns().filter(QRegularExpression(QStringLiteral("^connect "))).size(), 2)
        << adbRuns().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SessionTest, GlassesThatNeverAuthorizeEndTheSessionAfterFortySeconds) {
    GlassesSimulator::Options options;
    options.unauthorizedSeconds = 600;
    startSimulator(options);
    launch();
    typePairing();
    ASSERT_TRUE(waitForStatus(authorizeHint));
    const double hintAt = timeOf(authorizeHint);
    ASSERT_TRUE(waitForStatus(QStringLiteral("请在眼镜上确认 USB 调试授权，再重新连接。"), 60s));
    // The deadline counts from the first poll, which comes just before the hint.
    EXPECT_NEAR(timeOf(QStringLiteral("请在眼镜上确认 USB 调试授权，再重新连接。")) - hintAt, 40.0,
                2.0);
    EXPECT_EQ(texts().count(authorizeHint), 1);
    EXPECT_FALSE(app->hasSession());
    EXPECT_TRUE(shown("pairingStage"));
}

TEST_F(SessionTest, ADroppedTunnelReconnectsAndComesOnlineAgain) {
    GlassesSimulator::Options options;
    options.faults.dropAfter = 2s;
    startSimulator(options);
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline());
    ASSERT_TRUE(waitForStatus(interrupted(1)));
    EXPECT_TRUE(shown("sessionHeading"));
    EXPECT_EQ(control<QLabel>("sessionHeading")->text(), QStringLiteral("正在恢复投屏"));
    ASSERT_TRUE(waitForStatus(reconnecting));
    expectWait(timeOf(reconnecting) - timeOf(interrupted(1)), 0.25);
    ASSERT_TRUE(waitForStatus(reauthenticated));
    ASSERT_TRUE(waitOnline());
}

TEST_F(SessionTest, ABridgeGoneForGoodIsRetriedFourTimesWithGrowingWaitsThenGivenUp) {
    GlassesSimulator::Options options;
    options.faults.dropAfter = 2s;
    options.faults.dropForGood = true;
    startSimulator(options);
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline());
    const QString giveUp =
        QStringLiteral("暂时无法恢复投屏。请确认安卓手机的桥接仍在运行，再重新扫码。");
    ASSERT_TRUE(waitForStatus(giveUp, 30s)) << texts().join(QLatin1Char('|')).toStdString();
    const double waits[] = {0.25, 0.75, 1.5, 2.5};
    for (int n = 1; n <= 4; ++n) {
        ASSERT_GE(timeOf(interrupted(n)), 0) << n;
        SCOPED_TRACE(n);
        expectWait(timeOf(reconnecting, n - 1) - timeOf(interrupted(n)), waits[n - 1]);
    }
    EXPECT_EQ(texts().count(reconnecting), 4);
    EXPECT_FALSE(app->hasSession());
    EXPECT_TRUE(control("start")->isEnabled());
}

// The bridge reinstalled under a running session: the same address answers with a certificate of
// its own. The old code can never pass its pin again, so the session ends at the first refusal
// instead of counting reconnects, and the pairing stage is back for a new code.
TEST_F(SessionTest, ABridgeWithANewCertificateEndsTheSessionAtOnceAndAsksForANewCode) {
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline());
    GlassesSimulator::Options options;
    options.addresses = {simulator->address()};
    // No events run in between, so the reconnect can only meet the new bridge.
    simulator->stop();
    simulator = std::make_unique<GlassesSimulator>(options);
    QString error;
    ASSERT_TRUE(simulator->start(error)) << error.toStdString();

    const QString outdated =
        QStringLiteral("投屏码与这台手机不再匹配（桥接可能重装过，或投屏码已过期）。请重新配对："
                       "点「显示电脑投屏码」，或扫描手机上的新投屏码。");
    ASSERT_TRUE(waitForStatus(outdated)) << texts().join(QLatin1Char('|')).toStdString();
    const QStringList seen = texts();
    // One reconnect met the new bridge; none was counted after it.
    EXPECT_TRUE(seen.contains(interrupted(1))) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(seen.contains(interrupted(2))) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(seen.count(reconnecting), 1);
    EXPECT_EQ(seen.constLast(), outdated);
    EXPECT_FALSE(app->hasSession());
    EXPECT_EQ(statusText(), outdated);
    EXPECT_EQ(status()->currentTone(), ProjectionStatusBadge::Tone::danger);
    EXPECT_TRUE(shown("pairingStage"));
    EXPECT_FALSE(shown("stop"));
    EXPECT_TRUE(control("showDesktopQr")->isEnabled());
}

TEST_F(SessionTest, StoppingWhileAReconnectWaitsStartsNothingAfterwards) {
    GlassesSimulator::Options options;
    options.faults.dropAfter = 2s;
    startSimulator(options);
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline());
    ASSERT_TRUE(waitForStatus(interrupted(1)));
    click("stop");
    ASSERT_TRUE(waitForStatus(userEnded));
    // A window for the reconnect that was waiting, which must not start.
    TestSupport::waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(texts().count(reconnecting), 0);
    EXPECT_FALSE(app->hasSession());
    EXPECT_EQ(statusText(), userEnded);
}

TEST_F(SessionTest, AnUnreachableFirstAddressGoesStraightToTheNextWithoutACounter) {
    startSimulator();
    const QString unreachable = TestSupport::randomLoopbackAddress();
    const QString image = TestSupport::scratchFolder() + QStringLiteral("/pairing.png");
    ASSERT_TRUE(PairingPayload::qrImage(PairingPayload::text({unreachable, simulator->address()},
                                                             simulator->pairingCode()))
                    .save(image));
    qputenv("VISTREL_QA_PAIRING", image.toUtf8());
    launch();
    qunsetenv("VISTREL_QA_PAIRING");
    ASSERT_TRUE(waitOnline()) << texts().join(QLatin1Char('|')).toStdString();
    const QStringList seen = texts();
    const QString unreachableText =
        QStringLiteral("无法连接安卓手机。请确认桥接已启动、Mac 和手机能通过网络互访。");
    ASSERT_TRUE(seen.contains(unreachableText)) << seen.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(seen.mid(seen.indexOf(unreachableText) + 1, 2),
              (QStringList{connecting, authenticated}));
    EXPECT_EQ(control<QLineEdit>("ip")->text(), simulator->address());
    for (const QString& text : seen) {
        EXPECT_FALSE(text.contains(QStringLiteral("重连"))) << text.toStdString();
    }
}

TEST_F(SessionTest, QuittingDuringASessionRepliesOnlyAfterAdbLetGo) {
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitOnline());
    const QString serial = *app->sessionSerial();
    bool replied = false;
    QStringList runsAtReply;
    app->prepareToQuit([&] {
        replied = true;
        runsAtReply = adbRuns();
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return replied; }));
    EXPECT_EQ(statusText(), QStringLiteral("已断开"));
    ASSERT_FALSE(runsAtReply.isEmpty());
    EXPECT_EQ(runsAtReply.last(), QStringLiteral("disconnect ") + serial);
    app.reset();
}

TEST_F(SessionTest, QuittingWithoutASessionRepliesAtOnceAndRunsNoAdb) {
    launch();
    bool replied = false;
    app->prepareToQuit([&] { replied = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return replied; }, 1s));
    EXPECT_TRUE(adbRuns().isEmpty());
    app.reset();
}
