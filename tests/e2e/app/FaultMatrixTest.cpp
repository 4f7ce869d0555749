// The built app against the built simulator with one fault each: what the user reads in the
// status line, whether the app recovers or ends cleanly, and that nothing stays behind, neither on
// the glasses (server files, running servers) nor on the desktop (the app's child processes, adb
// targets and forwards).
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The texts of a status log, whose lines read "tone text".
QStringList statusTexts(const QString& path) {
    QStringList texts;
    for (const QString& line : readAll(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        texts << line.section(QLatin1Char(' '), 1);
    }
    return texts;
}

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

struct Child {
    pid_t pid;
    bool zombie;
    QString commandLine;
};

// This process's children, read from /proc; orphans of the app land here (a child subreaper).
std::vector<Child> children() {
    std::vector<Child> found;
    const QStringList entries =
        QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString& entry : entries) {
        // "pid (comm) state ppid …": comm may hold blanks, so read after its closing parenthesis.
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(entry));
        const QStringList fields =
            stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() < 2 || fields[1].toInt() != ::getpid()) {
            continue;
        }
        QString commandLine = readAll(QStringLiteral("/proc/%1/cmdline").arg(entry));
        commandLine.replace(QChar(0), QLatin1Char(' '));
        found.push_back({entry.toInt(), fields[0] == QLatin1String("Z"), commandLine.trimmed()});
    }
    return found;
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
        // Whatever the app leaves running when it exits becomes a child of this process.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        for (const Child& child : children()) {
            before.insert(child.pid);
        }
        const QString scratch = TestSupport::scratchFolder();
        out = scratch + QStringLiteral("/sim");
        statusLog = scratch + QStringLiteral("/status.log");
        previewLog = scratch + QStringLiteral("/preview.log");
    }

    void TearDown() override {
        for (QProcess* process : {&app, &simulator}) {
            if (process->state() != QProcess::NotRunning) {
                TestSupport::signal(process->processId(), SIGCONT);
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void startSimulator(const QStringList& faults,
                        const QString& phone = TestSupport::randomLoopbackAddress()) {
        simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        simulator.start(
            TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim"),
            QStringList{QStringLiteral("--phone"), phone, QStringLiteral("--out"), out} + faults);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return QFile::exists(out + QStringLiteral("/ready")); }, 20s));
        before.insert(static_cast<pid_t>(simulator.processId()));
    }

    void startApp() {
        const QString server = TestSupport::scratchFolder() + QStringLiteral("/scrcpy-server");
        QFile serverFile(server);
        ASSERT_TRUE(serverFile.open(QIODevice::WriteOnly));
        serverFile.write("server");
        serverFile.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VISTREL_QA_PAIRING"),
                           pairingCode.isEmpty() ? out + QStringLiteral("/pairing.png")
                                                 : pairingCode);
        environment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), previewLog);
        environment.insert(QStringLiteral("VISTREL_QA_STATUS_LOG"), statusLog);
        environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), server);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TestSupport::binFolder() + QStringLiteral("/vistrel"), {});
        ASSERT_TRUE(app.waitForStarted());
    }

    bool reached(Stage stage) {
        switch (stage) {
        case Stage::pairing:
            return statusTexts(statusLog).contains(connecting);
        case Stage::waiting:
            return statusTexts(statusLog).contains(authorise);
        case Stage::streaming:
            return readAll(previewLog).contains(QStringLiteral(" first_frame "));
        case Stage::none:
            return true;
        }
        return false;
    }

    void signalSimulator(int signal) {
        ASSERT_TRUE(TestSupport::signal(simulator.processId(), signal));
    }

    // The statuses shown after the first `from` of them.
    QStringList statusesSince(qsizetype from) { return statusTexts(statusLog).mid(from); }

    QSet<pid_t> before;
    QString out;
    QString pairingCode; // the simulator's own code when empty
    QString statusLog;
    QString previewLog;
    QProcess simulator;
    QProcess app;
};

TEST_P(FaultMatrixTest, ShowsItsTextEndsOrRecoversAndLeavesNothingBehind) {
    const Row& row = GetParam();
    startSimulator(row.simulatorArguments);
    startApp();

    ASSERT_TRUE(TestSupport::waitUntil([&] { return reached(row.stage); }, 40s))
        << "stage not reached; statuses: "
        << statusTexts(statusLog).join(QStringLiteral(" | ")).toStdString() << "\n"
        << readAll(previewLog).toStdString();
    const qsizetype atStage = row.stage == Stage::none ? 0 : statusTexts(statusLog).size();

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
                const auto match = gap.match(readAll(previewLog));
                return match.hasMatch() && match.captured(1).toInt() >= 29'000;
            },
            20s))
            << readAll(previewLog).toStdString();
        const qsizetype frames = readAll(previewLog).count(QStringLiteral(" first_frame "));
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
        ASSERT_TRUE(simulator.waitForFinished(10'000));
        break;
    case Action::sigterm:
        ASSERT_TRUE(TestSupport::signal(app.processId(), SIGTERM));
        break;
    case Action::sigint:
        ASSERT_TRUE(TestSupport::signal(app.processId(), SIGINT));
        break;
    }

    // What the user read, from the stage on.
    const bool shown =
        TestSupport::waitUntil([&] { return inOrder(statusesSince(atStage), row.statuses); }, 60s);
    const QStringList seen = statusTexts(statusLog);
    std::printf("fault_matrix row=%s statuses=%s\n", row.name,
                qPrintable(seen.join(QStringLiteral(" | "))));
    EXPECT_TRUE(shown) << seen.join(QStringLiteral(" | ")).toStdString() << "\n"
                       << readAll(previewLog).toStdString();

    switch (row.outcome) {
    case Outcome::recovers:
        // A fresh preview (its log starts anew) showed the glasses again.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return readAll(previewLog).contains(QStringLiteral(" first_frame ")); }, 30s));
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return statusTexts(statusLog).constLast() == streaming; }, 10s))
            << statusTexts(statusLog).join(QStringLiteral(" | ")).toStdString();
        break;
    case Outcome::previewClosed:
        EXPECT_EQ(statusTexts(statusLog).constLast(), row.statuses.constLast());
        EXPECT_TRUE(
            readAll(previewLog).contains(QStringLiteral(" failure ") + row.statuses.constLast()))
            << readAll(previewLog).toStdString();
        break;
    case Outcome::idle:
    case Outcome::quits:
        break;
    }

    // Every row ends the way a user's quit or logout ends the app, unless its action did.
    if (row.outcome != Outcome::quits) {
        ASSERT_TRUE(TestSupport::signal(app.processId(), SIGTERM));
    }
    ASSERT_TRUE(app.waitForFinished(20'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_EQ(statusTexts(statusLog).constLast(), quitText);

    // On the glasses: every server the app started has ended, and its file is gone.
    if (simulator.state() == QProcess::Running) {
        const auto count = [&](const char* event) {
            return readAll(out + QStringLiteral("/events.jsonl"))
                .count(QStringLiteral("\"event\":\"%1\"").arg(QLatin1String(event)));
        };
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return count("server_exit") == count("server_start"); }, 10s))
            << readAll(out + QStringLiteral("/events.jsonl")).toStdString();
        const QStringList files =
            QDir(out + QStringLiteral("/sandbox/data-local-tmp")).entryList(QDir::Files);
        EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char(' ')).toStdString();
    }

    // On the desktop: of what the app started, only the adb server may outlive it (it serves
    // every adb client of the user), and it holds no target and no forward of the session.
    pid_t adbServer = 0;
    std::vector<Child> left;
    const auto onlyAdbLeft = [&] {
        left.clear();
        for (const Child& child : children()) {
            if (before.contains(child.pid)) {
                continue;
            }
            if (child.commandLine.contains(QStringLiteral("fork-server"))) {
                adbServer = child.pid;
            } else if (child.zombie) {
                ::waitpid(child.pid, nullptr, 0);
            } else {
                left.push_back(child); // perhaps still on its way out
            }
        }
        return left.empty();
    };
    if (!TestSupport::waitUntil(onlyAdbLeft, 10s)) {
        for (const Child& child : left) {
            ADD_FAILURE() << "left running: " << child.pid << " "
                          << child.commandLine.toStdString();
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

    if (simulator.state() == QProcess::Running) {
        simulator.terminate();
        ASSERT_TRUE(simulator.waitForFinished(10'000));
    }
}

// Another phone at the paired address, with a certificate of its own (the bridge was reinstalled,
// or the code is old): the app ends the handshake, the secret never reaches that phone, and the
// user is told the code no longer matches, not that the phone is unreachable.
TEST_F(FaultMatrixTest, AnotherCertificateAtThePairedAddressNeverReceivesTheSecret) {
    const QString phone = TestSupport::randomLoopbackAddress();
    startSimulator({}, phone);
    pairingCode = TestSupport::scratchFolder() + QStringLiteral("/paired.png");
    ASSERT_TRUE(QFile::copy(out + QStringLiteral("/pairing.png"), pairingCode));
    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished(10'000));

    out = TestSupport::scratchFolder() + QStringLiteral("/stranger");
    startSimulator({}, phone);
    startApp();
    const QString failed =
        QStringLiteral("投屏码与这台手机不再匹配（桥接可能重装过，或投屏码已过期）。请重新配对："
                       "点「显示电脑投屏码」，或扫描手机上的新投屏码。");
    const QString events = out + QStringLiteral("/events.jsonl");
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return statusTexts(statusLog).contains(failed); }, 60s))
        << statusTexts(statusLog).join(QStringLiteral(" | ")).toStdString();
    // The phone's side notes the failed handshake on its own time.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return readAll(events).contains(
                QStringLiteral("\"event\":\"bridge_handshake_failed\""));
        },
        10s))
        << readAll(events).toStdString();
    const QString seen = readAll(events);
    EXPECT_TRUE(seen.contains(QStringLiteral("\"event\":\"bridge_handshake\"")))
        << seen.toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("\"event\":\"bridge_secret\"")))
        << seen.toStdString();
    // The stale code is not tried again: the failure is the last word until the user pairs anew.
    EXPECT_EQ(statusTexts(statusLog), (QStringList{connecting, failed}));

    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(20'000));
    EXPECT_EQ(app.exitCode(), 0);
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
