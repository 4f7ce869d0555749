// The simulated glasses' debug-bridge daemon driven by the real adb client.
#include "adb/AdbDaemon.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>

using TestSupport::adb;

namespace {

// What one adb shell call left behind. The status starts at -1, a value no command's exit status
// takes.
struct ShellRun {
    QByteArray out;
    QByteArray err;
    int status = -1;
};

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + size));
    return bytes;
}

// Lists the paths of all files below a folder, hidden ones included, so a stray dot file counts
// too. QDirIterator promises no order, so the list is sorted to make two snapshots comparable with
// ==. It compares names only: a file whose content changed in place, or a new empty folder, does
// not show.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    files.sort();
    return files;
}

// Each test gets its own root folder under a random name, with the sandbox and the events log
// inside it. The order of the members matters: root comes first because the sandbox and events
// paths are built from it, and daemon comes after both, so it is destroyed before the sandbox and
// log it was given.
class GlassesAdbTest : public ::testing::Test {
protected:
    GlassesAdbTest()
        : root(TestSupport::scratchFolder() + QStringLiteral("/glasses-") +
               QUuid::createUuid().toString(QUuid::WithoutBraces)),
          sandbox(root + QStringLiteral("/sandbox")),
          events(root + QStringLiteral("/events.jsonl")) {}

    // The adb server is a process of its own that outlives the test and would keep listing the
    // device. This body runs before the members are destroyed, so the daemon is still there when
    // adb lets go of it. A test that never called connect has no daemon and an empty serial, hence
    // the check.
    ~GlassesAdbTest() override {
        if (daemon) {
            adb({QStringLiteral("disconnect"), serial});
        }
    }

    // A fresh set of options on each call. Tests change their copy and hand it to connect, since
    // the daemon takes its options when it is constructed.
    AdbDaemon::Options options() { return {.sandbox = sandbox, .events = events}; }

    // Starts the daemon and connects adb to it; returns adb's answer to the connect.
    QString connect(AdbDaemon::Options options) {
        daemon = std::make_unique<AdbDaemon>(std::move(options));
        EXPECT_TRUE(daemon->start());
        // Adb names a network device by its host and port, so this one string serves connect, -s
        // and disconnect. It is built after start() because it needs the port the daemon serves
        // on.
        serial = QStringLiteral("127.0.0.1:%1").arg(daemon->port());
        return adb({QStringLiteral("connect"), serial});
    }

    // A usable device answers exactly "device", which tests compare in full. An unauthorized one
    // makes adb print an error sentence, so that word is searched for instead.
    QString state() { return adb({QStringLiteral("-s"), serial, QStringLiteral("get-state")}); }

    // Runs one command line through the real client and keeps the two streams apart. The line
    // travels as a single argument with no host shell in between, so its quotes, pipes and
    // newlines are left for the glasses to interpret. With the shell protocol, adb exits with the
    // remote command's status, which is what status holds.
    ShellRun shell(const QString& commandLine) {
        QProcess process;
        // adb shell forwards its standard input to the device; the null device gives it an
        // immediate end of file instead of the test runner's input.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral("adb"),
                      {QStringLiteral("-s"), serial, QStringLiteral("shell"), commandLine});
        process.waitForFinished(30'000);
        return {process.readAllStandardOutput(), process.readAllStandardError(),
                process.exitCode()};
    }

    std::vector<QJsonObject> logged(const QString& event) const {
        return TestSupport::eventsNamed(root + QStringLiteral("/events.jsonl"), event);
    }

    QString root;
    GlassesSandbox sandbox;
    EventsLog events;
    std::unique_ptr<AdbDaemon> daemon;
    QString serial;
};

TEST_F(GlassesAdbTest, ConnectsAsTheConfiguredDevice) {
    auto settings = options();
    settings.deviceName = QStringLiteral("Sim Glasses 7");
    EXPECT_TRUE(connect(settings).contains(QStringLiteral("connected to")));
    EXPECT_EQ(state(), QStringLiteral("device"));
    const QString devices = adb({QStringLiteral("devices"), QStringLiteral("-l")});
    EXPECT_TRUE(devices.contains(serial + QStringLiteral(" ")) &&
                devices.contains(QStringLiteral("model:Sim_Glasses_7")))
        << devices.toStdString();
    EXPECT_FALSE(logged(QStringLiteral("adb_connected")).empty());
}

TEST_F(GlassesAdbTest, StaysUnauthorizedForTheConfiguredTime) {
    auto settings = options();
    // Long enough for the first state() below to fall inside the refusal period, and well short of
    // the 15 seconds the wait allows for adb to get in.
    settings.unauthorizedSeconds = 3;
    connect(settings);
    EXPECT_TRUE(state().contains(QStringLiteral("unauthorized")));
    QString last;
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            // Kept outside the lambda so that a timeout can report adb's final answer; gtest
            // builds the streamed message only when the expectation fails.
            last = state();
            return last == QStringLiteral("device");
        },
        std::chrono::seconds(15)))
        << "adb says " << last.toStdString() << "; the glasses logged "
        << logged(QStringLiteral("adb_unauthorized")).size() << " refusals and "
        << logged(QStringLiteral("adb_connected")).size() << " connections; devices: "
        << adb({QStringLiteral("devices"), QStringLiteral("-l")}).toStdString();
    EXPECT_EQ(shell(QStringLiteral("echo authorized")).out, QByteArray("authorized\n"));
}

TEST_F(GlassesAdbTest, ShellAnswersWithOutputAndStatus) {
    const QString launcherScript = QStringLiteral(
        "# which launcher page is open\nfocus=\"$(dumpsys window | grep mCurrentFocus)\"\n"
        "case \"$focus\" in *Menu*) echo 1 ;; *) echo 0 ;; esac\n");
    auto settings = options();
    settings.deviceName = QStringLiteral("Sim Glasses 7");
    settings.thermalStatus = 2;
    // The launcher script itself can only echo 1 or 0. Its expected answer below is 2, so that
    // answer has to come from this setting and not from running the script's own branches.
    settings.launcherMenu = 2;
    settings.launcherScript = launcherScript;
    // Listed as 1 before 0 on purpose: the expected media.camera output keeps this order, so
    // sorting the cameras by id would fail the case.
    settings.cameras = {{QStringLiteral("1"), QStringLiteral("Front"), 270},
                        {QStringLiteral("0"), QStringLiteral("Back"), 90}};
    connect(settings);
    ASSERT_EQ(state(), QStringLiteral("device"));

    struct Case {
        QString command;
        QByteArray out;
        QByteArray err;
        int status;
    };
    // Each entry gives a command line and the exact bytes and status it must produce. A missing
    // tool gives the usual shell status 127, an explicit exit 3 overrides the status of the if
    // before it, and getprop keeps the blanks in the model name that the device listing replaces.
    // The last entry is also what the log check after the loop expects, so a new last entry must
    // end with status 1 or that check must change with it.
    const Case cases[] = {
        {QStringLiteral("echo hi"), "hi\n", "", 0},
        {QStringLiteral("false"), "", "", 1},
        {QStringLiteral("nosuchtool --flag"), "", "sh: nosuchtool: not found\n", 127},
        {QStringLiteral("if false; then echo no; elif true; then echo 'el if'; fi; exit 3"),
         "el if\n", "", 3},
        {QStringLiteral("getprop ro.product.model"), "Sim Glasses 7\n", "", 0},
        {QStringLiteral("dumpsys thermalservice | grep 'Thermal Status:'"), "Thermal Status: 2\n",
         "", 0},
        {QStringLiteral(
             "dumpsys -t 1 media.camera | grep -E 'Camera HAL device|Facing:|Orientation:'"),
         "== Camera HAL device device@3.5/internal/1 (v3.5) static information: ==\n"
         "    Facing: Front\n    Orientation: 270\n"
         "== Camera HAL device device@3.5/internal/0 (v3.5) static information: ==\n"
         "    Facing: Back\n    Orientation: 90\n",
         "", 0},
        {launcherScript, "2\n", "", 0},
        {QStringLiteral("rm -f /etc/hostname"), "", "rm: /etc/hostname: Permission denied\n", 1},
        {QStringLiteral(
             "CLASSPATH=/data/local/tmp/s.jar app_process / com.genymobile.scrcpy.Server 5.0.1"),
         "", "app_process: no server can run on these glasses\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toStdString());
        const ShellRun run = shell(c.command);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
    }
    const auto shells = logged(QStringLiteral("shell"));
    ASSERT_FALSE(shells.empty());
    // The newest shell event belongs to the last case, the refused app_process line, which ended
    // with 1.
    EXPECT_EQ(shells.back().value(QStringLiteral("status")).toInt(), 1);
    EXPECT_EQ(shells.back().value(QStringLiteral("command")).toString(),
              cases[std::size(cases) - 1].command);

    // Without the shell protocol, both streams arrive merged and the status is lost.
    QProcess plain;
    plain.start(QStringLiteral("adb"),
                {QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("-x"),
                 QStringLiteral("echo hi; nosuchtool")});
    ASSERT_TRUE(plain.waitForFinished(30'000));
    EXPECT_EQ(plain.readAllStandardOutput(), QByteArray("hi\nsh: nosuchtool: not found\n"));
    // The last command found no tool, which gives 127 under the shell protocol; with -x adb
    // reports 0.
    EXPECT_EQ(plain.exitCode(), 0);
}

TEST_F(GlassesAdbTest, WakeKeyWakesTheGlasses) {
    connect(options());
    ASSERT_EQ(state(), QStringLiteral("device"));
    // grep prints the whole matching line, so the two blanks that indent it in the dump are part
    // of the expected output.
    const QString power = QStringLiteral("dumpsys power | grep mWakefulness=");
    EXPECT_EQ(shell(power).out, QByteArray("  mWakefulness=Asleep\n"));

    EXPECT_EQ(shell(QStringLiteral("input keyevent KEYCODE_WAKEUP")).status, 0);
    EXPECT_EQ(shell(power).out, QByteArray("  mWakefulness=Awake\n"));

    // The assistant call wakes only glasses that sleep, then long-presses the assistant key.
    const QString assistant =
        QStringLiteral("if ! dumpsys power | grep -q 'mWakefulness=Awake'; then\n"
                       "    input keyevent KEYCODE_WAKEUP && sleep 0.55 || exit 1\nfi\n"
                       "input keyevent --longpress KEYCODE_PROG_BLUE");
    EXPECT_EQ(shell(assistant).status, 0);
    const auto keys = logged(QStringLiteral("shell_input"));
    // One key from the plain wake command and one from the assistant call. The glasses are already
    // awake when the assistant script runs, so its own wakeup is skipped; a third event would mean
    // that the negated grep or the if went wrong.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].value(QStringLiteral("key")).toString(), QStringLiteral("KEYCODE_WAKEUP"));
    EXPECT_EQ(keys[1].value(QStringLiteral("key")).toString(), QStringLiteral("KEYCODE_PROG_BLUE"));
    EXPECT_TRUE(keys[1].value(QStringLiteral("longpress")).toBool());
}

TEST_F(GlassesAdbTest, PushLandsInTheSandboxOnly) {
    connect(options());
    ASSERT_EQ(state(), QStringLiteral("device"));
    // 3145851 bytes, 123 more than a multiple of any usual block size, so the transfer ends in a
    // partial block that must arrive as well.
    const QByteArray content = randomBytes(3 * 1024 * 1024 + 123);
    const QString local = root + QStringLiteral("/server.jar");
    {
        // The inner scope destroys the QFile, which flushes and closes it before adb reads it.
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QString device = QStringLiteral("/data/local/tmp/qorvi-screen-0000abcd.jar");
    QProcess push;
    push.start(QStringLiteral("adb"),
               {QStringLiteral("-s"), serial, QStringLiteral("push"), local, device});
    ASSERT_TRUE(push.waitForFinished(60'000));
    EXPECT_EQ(push.exitCode(), 0) << push.readAll().toStdString();
    QFile landed(*sandbox.hostPath(device));
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both arrays of 3 MiB on a mismatch.
    EXPECT_TRUE(landed.readAll() == content);
    const auto pushes = logged(QStringLiteral("push"));
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].value(QStringLiteral("path")).toString(), device);
    EXPECT_EQ(pushes[0].value(QStringLiteral("bytes")).toInteger(), content.size());

    // Taken after the accepted push, so the landed file and the local server.jar belong to the
    // baseline and only a file left by a refused push makes a difference.
    const QStringList before = filesUnder(root);
    // Three ways out of the accepted folder: another tree, a path that starts inside and climbs
    // out with "..", and the parent folder itself. Adb must report each as a failure and no
    // partial file may stay.
    for (const QString& outside :
         {QStringLiteral("/sdcard/server.jar"), QStringLiteral("/data/local/tmp/../escape.jar"),
          QStringLiteral("/data/local/escape.jar")}) {
        SCOPED_TRACE(outside.toStdString());
        QProcess refused;
        refused.start(QStringLiteral("adb"),
                      {QStringLiteral("-s"), serial, QStringLiteral("push"), local, outside});
        ASSERT_TRUE(refused.waitForFinished(60'000));
        EXPECT_NE(refused.exitCode(), 0);
    }
    EXPECT_EQ(filesUnder(root), before);

    EXPECT_EQ(shell(QStringLiteral("rm -f ") + device).status, 0);
    // hostPath only maps the name, so it still gives a path once the file is gone.
    EXPECT_FALSE(QFile::exists(*sandbox.hostPath(device)));
}

TEST_F(GlassesAdbTest, MoveAndTestSeeOnlyTheSandbox) {
    connect(options());
    ASSERT_EQ(state(), QStringLiteral("device"));
    for (const auto& [name, content] : {std::pair{"/sdcard/Download/a.txt", "a"},
                                        std::pair{"/sdcard/Download/kept.txt", "kept"}}) {
        // Opening creates the file but no folder, so the sandbox must already contain
        // /sdcard/Download at this point.
        QFile file(*sandbox.hostPath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QStringList before = filesUnder(root);
    struct Case {
        QString command;
        int status;
    };
    // None of these may change a file, though not all of them fail: mv -n onto an existing target
    // skips the move and still returns 0. The negated test returns 1 because kept.txt is there,
    // while /etc/hostname is reported missing even where the host has one.
    const Case refused[] = {
        {QStringLiteral("mv /sdcard/Download/a.txt /etc/a.txt"), 1},
        {QStringLiteral("mv /sdcard/Download/a.txt /sdcard/Download/../a.txt"), 1},
        {QStringLiteral("mv /etc/hostname /sdcard/Download/h"), 1},
        {QStringLiteral("mv -n /sdcard/Download/a.txt /sdcard/Download/kept.txt"), 0},
        // The last of -f and -n wins; other flags are refused before anything moves.
        {QStringLiteral("mv -f -n /sdcard/Download/a.txt /sdcard/Download/kept.txt"), 0},
        {QStringLiteral("mv -fx /sdcard/Download/a.txt /sdcard/Download/b.txt"), 1},
        {QStringLiteral("rm -rf /sdcard/Download/a.txt"), 1},
        {QStringLiteral("[ -e /etc/hostname ]"), 1},
        {QStringLiteral("test ! -e /sdcard/Download/kept.txt"), 1},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.command.toStdString());
        EXPECT_EQ(shell(c.command).status, c.status);
    }
    EXPECT_EQ(filesUnder(root), before);
    // The snapshots compare names only, so the content of the file that mv -n had to spare is
    // checked separately.
    EXPECT_EQ(TestSupport::readText(*sandbox.hostPath(QStringLiteral("/sdcard/Download/kept.txt"))),
              QStringLiteral("kept"));

    EXPECT_EQ(shell(QStringLiteral("mv /sdcard/Download/a.txt /data/local/tmp")).status, 0);
    EXPECT_TRUE(QFile::exists(*sandbox.hostPath(QStringLiteral("/data/local/tmp/a.txt"))));
    EXPECT_EQ(shell(QStringLiteral("[ -f /data/local/tmp/a.txt ]")).status, 0);
    // The target was a folder, so the file's own name is appended: /data/local/tmp becomes
    // /data/local/tmp/a.txt, and the event records that final path.
    EXPECT_EQ(logged(QStringLiteral("shell_mv")).back().value(QStringLiteral("to")).toString(),
              QStringLiteral("/data/local/tmp/a.txt"));
}

TEST_F(GlassesAdbTest, ForwardRelaysBothWaysToTheGlassesSocket) {
    connect(options());
    ASSERT_EQ(state(), QStringLiteral("device"));
    QLocalServer server;
    // The test plays the service on the glasses: socketPath gives the host path that stands for
    // the abstract name sim_relay. It must be listening before the client connects through the
    // forward.
    ASSERT_TRUE(server.listen(*sandbox.socketPath(QStringLiteral("sim_relay"))));
    // With tcp:0 adb picks a free port and prints it. If it prints an error instead, toUShort()
    // yields 0 and the assertion below shows the text.
    const QString port = adb({QStringLiteral("-s"), serial, QStringLiteral("forward"),
                              QStringLiteral("tcp:0"), QStringLiteral("localabstract:sim_relay")});
    ASSERT_GT(port.toUShort(), 0) << port.toStdString();

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port.toUShort());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return server.hasPendingConnections(); }));
    QLocalSocket* glasses = server.nextPendingConnection();

    const QByteArray upstream = randomBytes(300 * 1024);
    const QByteArray downstream = randomBytes(2 * 1024 * 1024);
    // Both sides write before either reads, so the two directions are under way at the same time
    // and neither may hold up the other.
    client.write(upstream);
    glasses->write(downstream);
    QByteArray atGlasses;
    QByteArray atClient;
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            atGlasses += glasses->readAll();
            atClient += client.readAll();
            // At least, not exactly: surplus bytes end the wait and are then caught by the
            // comparisons below.
            return atGlasses.size() >= upstream.size() && atClient.size() >= downstream.size();
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(atGlasses == upstream);
    EXPECT_TRUE(atClient == downstream);

    // The glasses closing their end closes the desktop's.
    glasses->disconnectFromServer();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return client.state() == QAbstractSocket::UnconnectedState; }));

    // The forward lives in the adb server and would otherwise stay after the test.
    adb({QStringLiteral("-s"), serial, QStringLiteral("forward"), QStringLiteral("--remove"),
         QStringLiteral("tcp:") + port});
    EXPECT_FALSE(adb({QStringLiteral("forward"), QStringLiteral("--list")})
                     .contains(QStringLiteral("sim_relay")));
    const auto streams = logged(QStringLiteral("stream"));
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams.back().value(QStringLiteral("service")).toString(),
              QStringLiteral("localabstract:sim_relay"));
    EXPECT_TRUE(streams.back().value(QStringLiteral("ok")).toBool());
}

TEST_F(GlassesAdbTest, ForwardToAnUnservedSocketIsClosed) {
    connect(options());
    ASSERT_EQ(state(), QStringLiteral("device"));
    const QString port =
        adb({QStringLiteral("-s"), serial, QStringLiteral("forward"), QStringLiteral("tcp:0"),
             QStringLiteral("localabstract:nobody_here")});
    ASSERT_GT(port.toUShort(), 0) << port.toStdString();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port.toUShort());
    // Adb itself accepts the local connection before it knows whether the glasses serve the
    // socket, so the refusal shows as a close and not as a failed connect. connectToHost leaves
    // the unconnected state at once, so reaching it again means that the connection ended.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(client.readAll().isEmpty());
    const auto streams = logged(QStringLiteral("stream"));
    ASSERT_FALSE(streams.empty());
    EXPECT_FALSE(streams.back().value(QStringLiteral("ok")).toBool());
}

// A server process that runs until its shell stream ends.
class RunningServer : public AppProcess {
public:
    // The flag is borrowed and must outlive this object. It is atomic because the destructor may
    // run on another thread than the test that reads it.
    explicit RunningServer(std::atomic<bool>& ended) : ended(ended) {}
    ~RunningServer() override { ended = true; }
    std::atomic<bool>& ended;
};

TEST_F(GlassesAdbTest, AppProcessLinesGoWholeToTheLauncher) {
    std::atomic<bool> ended = false;
    QString launched;
    std::mutex launchedLock;
    auto settings = options();
    // With a launcher set, app_process lines come here instead of being refused as in the shell
    // table. The launcher may write output and report an exit before it returns: a null result
    // goes with a server that has already ended, while a returned object stands for one that keeps
    // running.
    settings.launcher = [&](const QString& line, AppProcessIO io) -> std::unique_ptr<AppProcess> {
        {
            const std::lock_guard guard(launchedLock);
            launched = line;
        }
        io.output("server listening\n");
        if (line.contains(QLatin1String("exit_early"))) {
            io.exited(3);
            return nullptr;
        }
        return std::make_unique<RunningServer>(ended);
    };
    connect(settings);
    ASSERT_EQ(state(), QStringLiteral("device"));

    const QString early =
        QStringLiteral("app_process / com.genymobile.scrcpy.Server 5.0.1 exit_early=true");
    const ShellRun run = shell(early);
    EXPECT_EQ(run.out, QByteArray("server listening\n"));
    EXPECT_EQ(run.status, 3);

    const QString line = QStringLiteral(
        "QORVI_HEAD_TRACKING=1 CLASSPATH=/data/local/tmp/qorvi-camera-1.jar app_process / "
        "com.genymobile.scrcpy.Server 5.0.1 scid=00000001 log_level=info");
    QProcess server;
    // -n keeps adb from reading standard input, so the command stays up until it is killed.
    server.start(QStringLiteral("adb"), {QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                         QStringLiteral("-n"), line});
    QByteArray console;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        console += server.readAllStandardOutput();
        return console.contains("server listening");
    }));
    {
        const std::lock_guard guard(launchedLock);
        // The whole line must arrive, including both variable assignments in front of app_process.
        EXPECT_EQ(launched, line);
    }
    EXPECT_FALSE(ended);
    // Killing the client ends the shell stream, and the daemon must answer that by destroying the
    // server object. The wait below also keeps the flag alive until the destructor has written to
    // it.
    server.kill();
    server.waitForFinished();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended.load(); }));
}

} // namespace
