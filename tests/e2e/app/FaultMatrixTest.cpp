// The built app against the built simulator with one fault each: what the user reads in the
// status line, whether the app recovers or ends cleanly, and that nothing stays behind, neither on
// the glasses (server files, running servers) nor on the desktop (the app's child processes, adb
// targets and forwards).
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

using TestSupport::readText;

// Whether `expected` appears in `texts` in this order, other texts allowed in between.
bool inOrder(const QStringList& texts, const QStringList& expected) {
    qsizetype at = 0;
    for (const QString& text : expected) {
        at = texts.indexOf(text, at);
        if (at < 0) {
            return false;
        }
        ++at;
    }
    return true;
}

enum class Stage {
    pairing,   // the status reads "正在连接手机…"
    waiting,   // the glasses asked for authorisation
    streaming, // the preview showed its first frame
    none,      // from the start: the row waits for its texts
};

enum class Action { none, stopSimulator, killSimulator, sigterm, sigint };

enum class Outcome {
    recovers,      // the app shows the glasses again by itself
    previewClosed, // the session stays; the preview ended with the fault's text
    idle,          // the session ended; the app is back at pairing
    quits,         // the action ended the app
};

struct Row {
    const char* name;
    QStringList simulatorArguments;
    Stage stage;
    Action action;
    // Status texts that must follow the stage (or the start), in this order.
    QStringList statuses;
    Outcome outcome;
};

const QString streaming = QStringLiteral("投屏中");
const QString connecting = QStringLiteral("正在连接手机…");
const QString authorise = QStringLiteral("若眼镜显示 USB 调试授权，请在眼镜上确认。");
const QString quitText = QStringLiteral("已断开");

QString reconnecting(int count) {
    return QStringLiteral("投屏中断，正在重连（%1/4）…").arg(count);
}

QStringList streamFault(const char* name) {
    return {QStringLiteral("--stream-fault"), QString::fromLatin1(name)};
}

std::ostream& operator<<(std::ostream& stream, const Row& row) {
    return stream << row.name;
}

} // namespace

class FaultMatrixTest : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
        out = TestSupport::scratchFolder() + QStringLiteral("/sim");
    }

    void startSimulator(const QStringList& faults, const QString& phone = {}) {
        ASSERT_TRUE(simulator.start(out, faults, phone));
    }

    void startApp() {
        app.pairWith(pairingCode.isEmpty() ? simulator.pairingImage() : pairingCode);
        ASSERT_TRUE(app.start());
    }

    bool reached(Stage stage) {
        switch (stage) {
        case Stage::pairing:
            return app.statuses().contains(connecting);
        case Stage::waiting:
            return app.statuses().contains(authorise);
        case Stage::streaming:
            return app.previewLog().contains(QStringLiteral(" first_frame "));
        case Stage::none:
            return true;
        }
        return false;
    }

    void signalSimulator(int signal) { ASSERT_TRUE(simulator.signal(signal)); }

    // The statuses shown after the first `from` of them.
    QStringList statusesSince(qsizetype from) { return app.statuses().mid(from); }

    QString out;
    QString pairingCode; // the simulator's own code when empty
    SimulatorProcess simulator;
    VistrelProcess app;
};

TEST_P(FaultMatrixTest, ShowsItsTextEndsOrRecoversAndLeavesNothingBehind) {
    const Row& row = GetParam();
    startSimulator(row.simulatorArguments);
    startApp();

    ASSERT_TRUE(TestSupport::waitUntil([&] { return reached(row.stage); }, 40s))
        << "stage not reached; statuses: "
        << app.statuses().join(QStringLiteral(" | ")).toStdString() << "\n"
        << app.previewLog().toStdString();
    const qsizetype atStage = row.stage == Stage::none ? 0 : app.statuses().size();

    switch (row.action) {
    case Action::none:
        break;
    case Action::stopSimulator: {
        // The bridge and the glasses freeze: every connection stays open and says nothing.
        signalSimulator(SIGSTOP);
        // Holding the fault is the point here: half a minute of silence, longer than any of the
        // app's own waits on the bridge.
        TestSupport::waitUntil([] { return false; }, 30s);
        signalSimulator(SIGCONT);
        // The stream goes on where it stopped, and the preview notes the gap it saw.
        static const QRegularExpression gap(
            QStringLiteral("track_input source=screen gap_ms=(\\d+)"));
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                const auto match = gap.match(app.previewLog());
                return match.hasMatch() && match.captured(1).toInt() >= 29'000;
            },
            20s))
            << app.previewLog().toStdString();
        const qsizetype frames = app.previewLog().count(QStringLiteral(" first_frame "));
        EXPECT_EQ(frames, 1);
        // The frozen picture says it is paused, and nothing else changes: no reconnect, the
        // preview's own status again once frames come (it repeats it as the control channel
        // comes).
        const QString paused = QStringLiteral("画面已暂停，正在等待眼镜…");
        QStringList since = statusesSince(atStage);
        EXPECT_TRUE(since.contains(paused)) << since.join(QStringLiteral(" | ")).toStdString();
        since.removeAll(streaming);
        since.removeAll(paused);
        EXPECT_TRUE(since.isEmpty()) << since.join(QStringLiteral(" | ")).toStdString();
        break;
    }
    case Action::killSimulator:
        signalSimulator(SIGKILL);
        ASSERT_TRUE(simulator.process.waitForFinished(10'000));
        break;
    case Action::sigterm:
        ASSERT_TRUE(app.signal(SIGTERM));
        break;
    case Action::sigint:
        ASSERT_TRUE(app.signal(SIGINT));
        break;
    }

    // What the user read, from the stage on.
    const bool shown =
        TestSupport::waitUntil([&] { return inOrder(statusesSince(atStage), row.statuses); }, 60s);
    const QStringList seen = app.statuses();
    std::printf("fault_matrix row=%s statuses=%s\n", row.name,
                qPrintable(seen.join(QStringLiteral(" | "))));
    EXPECT_TRUE(shown) << seen.join(QStringLiteral(" | ")).toStdString() << "\n"
                       << app.previewLog().toStdString();

    switch (row.outcome) {
    case Outcome::recovers:
        // A fresh preview (its log starts anew) showed the glasses again.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return app.previewLog().contains(QStringLiteral(" first_frame ")); }, 30s));
        EXPECT_TRUE(
            TestSupport::waitUntil([&] { return app.statuses().constLast() == streaming; }, 10s))
            << app.statuses().join(QStringLiteral(" | ")).toStdString();
        break;
    case Outcome::previewClosed:
        EXPECT_EQ(app.statuses().constLast(), row.statuses.constLast());
        EXPECT_TRUE(
            app.previewLog().contains(QStringLiteral(" failure ") + row.statuses.constLast()))
            << app.previewLog().toStdString();
        break;
    case Outcome::idle:
    case Outcome::quits:
        break;
    }

    // Every row ends the way a user's quit or logout ends the app, unless its action did.
    if (row.outcome != Outcome::quits) {
        ASSERT_TRUE(app.signal(SIGTERM));
    }
    ASSERT_TRUE(app.process.waitForFinished(20'000));
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    EXPECT_EQ(app.statuses().constLast(), quitText);

    // On the glasses: every server the app started has ended, and its file is gone.
    if (simulator.running()) {
        const auto count = [&](const char* event) {
            return simulator.events().count(
                QStringLiteral("\"event\":\"%1\"").arg(QLatin1String(event)));
        };
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return count("server_exit") == count("server_start"); }, 10s))
            << simulator.events().toStdString();
        const QStringList files = QDir(simulator.serverFolder()).entryList(QDir::Files);
        EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
    }

    // On the desktop: of what the app started, only the adb server may outlive it (it serves
    // every adb client of the user), and it holds no target and no forward of the session.
    // A child on its way out may take a moment to end.
    if (!TestSupport::waitUntil([&] { return app.leftBehind().empty(); }, 10s)) {
        for (const TestSupport::ChildProcess& child : app.leftBehind()) {
            ADD_FAILURE() << "left running: " << child.pid << " "
                          << child.commandLine.toStdString();
        }
    }
    pid_t adbServer = 0;
    for (const TestSupport::ChildProcess& child : TestSupport::childProcesses()) {
        if (child.commandLine.contains(QStringLiteral("fork-server"))) {
            adbServer = static_cast<pid_t>(child.pid);
        }
    }
    if (adbServer != 0) {
        EXPECT_FALSE(
            TestSupport::adb({QStringLiteral("devices")}).contains(QStringLiteral("127.0.0.1:")));
        EXPECT_EQ(TestSupport::adb({QStringLiteral("forward"), QStringLiteral("--list")}),
                  QString());
        TestSupport::adb({QStringLiteral("kill-server")});
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return ::waitpid(adbServer, nullptr, WNOHANG) == adbServer; }, 10s));
    }

    if (simulator.running()) {
        ASSERT_TRUE(simulator.stop());
    }
}

// Another phone at the paired address, with a certificate of its own (the bridge was reinstalled,
// or the code is old): the app ends the handshake, the secret never reaches that phone, and the
// user is told the code no longer matches, not that the phone is unreachable.
TEST_F(FaultMatrixTest, AnotherCertificateAtThePairedAddressNeverReceivesTheSecret) {
    const QString phone = TestSupport::randomLoopbackAddress();
    startSimulator({}, phone);
    pairingCode = TestSupport::scratchFolder() + QStringLiteral("/paired.png");
    ASSERT_TRUE(QFile::copy(simulator.pairingImage(), pairingCode));
    ASSERT_TRUE(simulator.stop());

    out = TestSupport::scratchFolder() + QStringLiteral("/stranger");
    startSimulator({}, phone);
    startApp();
    const QString failed =
        QStringLiteral("投屏码与这台手机不再匹配（桥接可能重装过，或投屏码已过期）。请重新配对："
                       "点「显示电脑投屏码」，或扫描手机上的新投屏码。");
    const QString events = out + QStringLiteral("/events.jsonl");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return app.statuses().contains(failed); }, 60s))
        << app.statuses().join(QStringLiteral(" | ")).toStdString();
    // The phone's side notes the failed handshake on its own time.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return readText(events).contains(
                QStringLiteral("\"event\":\"bridge_handshake_failed\""));
        },
        10s))
        << readText(events).toStdString();
    const QString seen = readText(events);
    EXPECT_TRUE(seen.contains(QStringLiteral("\"event\":\"bridge_handshake\"")))
        << seen.toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("\"event\":\"bridge_secret\"")))
        << seen.toStdString();
    // The stale code is not tried again: the failure is the last word until the user pairs anew.
    EXPECT_EQ(app.statuses(), (QStringList{connecting, failed}));

    ASSERT_TRUE(app.signal(SIGTERM));
    ASSERT_TRUE(app.process.waitForFinished(20'000));
    EXPECT_EQ(app.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrixTest,
    ::testing::Values(
        // The phone bridge.
        Row{"bridgeCut",
            {QStringLiteral("--drop-after"), QStringLiteral("6")},
            Stage::streaming,
            Action::none,
            {reconnecting(1), QStringLiteral("手机已重新连接，正在恢复画面…"), streaming},
            Outcome::recovers},
        Row{"bridgeSilent", {}, Stage::streaming, Action::stopSimulator, {}, Outcome::recovers},
        Row{"simulatorKilled",
            {},
            Stage::streaming,
            Action::killSimulator,
            {reconnecting(1), reconnecting(2), reconnecting(3), reconnecting(4),
             QStringLiteral("暂时无法恢复投屏。请确认安卓手机的桥接仍在运行，再重新扫码。")},
            Outcome::idle},
        Row{"refusal",
            {QStringLiteral("--refuse-secret")},
            Stage::none,
            Action::none,
            {connecting, QStringLiteral("配对未完成。请检查眼镜的数据线，再扫描当前二维码。")},
            Outcome::idle},
        Row{"neverAuthorised",
            {QStringLiteral("--unauthorized-seconds"), QStringLiteral("600")},
            Stage::waiting,
            Action::none,
            {QStringLiteral("请在眼镜上确认 USB 调试授权，再重新连接。")},
            Outcome::idle},
        // The video stream.
        Row{"badDummyByte",
            streamFault("bad-dummy"),
            Stage::none,
            Action::none,
            {QStringLiteral("未收到投屏握手")},
            Outcome::previewClosed},
        Row{"hugeFrame",
            streamFault("huge-frame"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频帧标头无效")},
            Outcome::previewClosed},
        Row{"truncatedPacket",
            streamFault("truncated"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频通道已断开")},
            Outcome::previewClosed},
        Row{"sizeZero",
            streamFault("size-zero"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频尺寸无效")},
            Outcome::previewClosed},
        Row{"size8192",
            streamFault("size-8192"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频尺寸无效")},
            Outcome::previewClosed},
        Row{"corruptSlices",
            streamFault("corrupt-slices"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频解码失败 · %1").arg(-1094995529)},
            Outcome::previewClosed},
        // Video flows but never decodes into a picture again: no parameter sets after a new
        // size, or nothing but configuration packets. The preview does not stay paused.
        Row{"noConfiguration",
            streamFault("no-config"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频解码失败 · %1").arg(-1094995529)},
            Outcome::previewClosed},
        Row{"onlyConfiguration",
            streamFault("all-config"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频解码失败 · %1").arg(-1094995529)},
            Outcome::previewClosed},
        Row{"serverCrash",
            streamFault("server-crash"),
            Stage::none,
            Action::none,
            {QStringLiteral("视频通道已断开")},
            Outcome::previewClosed},
        // Ending the app at each stage.
        Row{"sigtermPairing",
            {QStringLiteral("--silent-bridge")},
            Stage::pairing,
            Action::sigterm,
            {quitText},
            Outcome::quits},
        Row{"sigintPairing",
            {QStringLiteral("--silent-bridge")},
            Stage::pairing,
            Action::sigint,
            {quitText},
            Outcome::quits},
        Row{"sigtermWaiting",
            {QStringLiteral("--unauthorized-seconds"), QStringLiteral("600")},
            Stage::waiting,
            Action::sigterm,
            {quitText},
            Outcome::quits},
        Row{"sigintWaiting",
            {QStringLiteral("--unauthorized-seconds"), QStringLiteral("600")},
            Stage::waiting,
            Action::sigint,
            {quitText},
            Outcome::quits},
        Row{"sigtermStreaming", {}, Stage::streaming, Action::sigterm, {quitText}, Outcome::quits},
        Row{"sigintStreaming", {}, Stage::streaming, Action::sigint, {quitText}, Outcome::quits}),
    [](const auto& info) { return std::string(info.param.name); });
