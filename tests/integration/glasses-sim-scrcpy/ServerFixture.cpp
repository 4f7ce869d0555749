/*
 * Runs one server at a time for a test, in-process through the launcher or as a shell command
 * behind adb, and offers the same view of its output, exit status and sockets for both. start()
 * ends the earlier server and opens a fresh Console; connect() then goes to the sandbox socket or
 * the forwarded port, by the transport start() stored. The daemon is built on the first adb start
 * and kept until the fixture goes.
 */
#include "ServerFixture.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QUuid>

// The sandbox and both events members derive from root, so root has to stay declared before them
// in the class.
ServerFixture::ServerFixture()
    : root(TestSupport::scratchFolder() + QStringLiteral("/glasses-") +
           QUuid::createUuid().toString(QUuid::Id128)),
      sandbox(root), eventsPath(root + QStringLiteral("/events.jsonl")), eventsLog(eventsPath) {}

ServerFixture::~ServerFixture() {
    // Comes before the disconnect, because removing the forward still needs the connected serial.
    stop();
    if (!serial.isEmpty()) {
        TestSupport::adb({QStringLiteral("disconnect"), serial});
    }
}

bool ServerFixture::start(Transport via, const QString& commandLine, const QString& jar,
                          const ScrcpyServerStandIn::Options& options) {
    stop();
    transport = via;
    // A new Console instead of a cleared one: callbacks of an earlier server hold their own
    // pointer and go on writing to the old one, not into this run's output.
    console = std::make_shared<Console>();
    const AppProcessLauncher launcher =
        ScrcpyServerStandIn::makeLauncher(sandbox, eventsLog, options);
    const QString local = root + QStringLiteral("/scrcpy-server");
    QFile file(local);
    file.open(QIODevice::WriteOnly);
    file.write("PK\x03\x04 scrcpy server");
    file.close();

    if (transport == Transport::direct) {
        if (!jar.isEmpty()) {
            // copy() does not overwrite, so a second start with the same jar keeps the file
            // already there, which has the same bytes.
            QFile::copy(local, *sandbox.hostPath(jar));
        }
        AppProcessIO io;
        // Holds the Console and not the fixture, and locks it because output may arrive on another
        // thread than the one reading it.
        io.output = [console = console](QByteArray bytes) {
            const std::lock_guard guard(console->lock);
            console->text += bytes;
        };
        io.exited = [console = console](int status) {
            const std::lock_guard guard(console->lock);
            console->status = status;
        };
        process = launcher(commandLine, io);
        return process != nullptr;
    }

    if (!daemon) {
        daemon = std::make_unique<AdbDaemon>(
            AdbDaemon::Options{.sandbox = sandbox, .events = eventsLog, .launcher = launcher});
        EXPECT_TRUE(daemon->start());
        serial = QStringLiteral("127.0.0.1:%1").arg(daemon->port());
        TestSupport::adb({QStringLiteral("connect"), serial});
        // The push and the forward below address the device by its serial, so adb has to report it
        // as ready first.
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return TestSupport::adb({QStringLiteral("-s"), serial, QStringLiteral("get-state")}) ==
                   QLatin1String("device");
        }));
    }
    if (!jar.isEmpty()) {
        TestSupport::adb({QStringLiteral("-s"), serial, QStringLiteral("push"), local, jar});
    }
    // Cuts out the word after scid=: "... scid=1a2b log_level=info" gives 1a2b, and the forward
    // leads to scrcpy_1a2b.
    const QString name = commandLine.section(QStringLiteral(" scid="), 1).section(' ', 0, 0);
    // With tcp:0 adb picks a free port and prints it. Output that is no number becomes 0, which
    // the check below catches.
    forwardPort =
        TestSupport::adb({QStringLiteral("-s"), serial, QStringLiteral("forward"),
                          QStringLiteral("tcp:0"), QStringLiteral("localabstract:scrcpy_") + name})
            .toUShort();
    EXPECT_NE(forwardPort, 0);
    shell = std::make_unique<QProcess>();
    shell->setProcessChannelMode(QProcess::MergedChannels);
    shell->start(QStringLiteral("adb"), {QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                         QStringLiteral("-n"), commandLine});
    return shell->waitForStarted();
}

void ServerFixture::stop() {
    process.reset();
    if (shell) {
        // Takes the remaining output, and the exit code if the shell ended by itself. One that is
        // still running is killed and leaves the status empty.
        consoleText();
        shell->kill();
        shell->waitForFinished();
        shell.reset();
    }
    // Zero means no forward is set, so stop() can be called repeatedly.
    if (forwardPort != 0) {
        TestSupport::adb({QStringLiteral("-s"), serial, QStringLiteral("forward"),
                          QStringLiteral("--remove"), QStringLiteral("tcp:%1").arg(forwardPort)});
        forwardPort = 0;
    }
}

std::unique_ptr<QIODevice> ServerFixture::connect(const QString& socketName) {
    if (transport == Transport::direct) {
        auto socket = std::make_unique<QLocalSocket>();
        const QString path = *sandbox.socketPath(socketName);
        TestSupport::waitUntil([&] {
            socket->connectToServer(path);
            return socket->waitForConnected(200);
        });
        return socket;
    }
    // The forward accepts at once and closes again while the server is not listening yet.
    std::unique_ptr<QTcpSocket> socket;
    // A connection counts once it has stayed open for 150 ms, and each try takes a new socket.
    // After a time-out the last socket is returned as it is, connected or not.
    TestSupport::waitUntil([&] {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), forwardPort);
        return socket->waitForConnected(1000) && !socket->waitForDisconnected(150) &&
               socket->state() == QAbstractSocket::ConnectedState;
    });
    return socket;
}

bool ServerFixture::readUntil(QIODevice& device, const std::function<bool(const QByteArray&)>& done,
                              int milliseconds) {
    // done gets just the bytes that came since the last call, so a caller that needs the whole
    // stream must collect them itself.
    return TestSupport::waitUntil(
        [&] {
            device.waitForReadyRead(5);
            return done(device.readAll());
        },
        std::chrono::milliseconds(milliseconds));
}

QByteArray ServerFixture::consoleText() {
    const std::lock_guard guard(console->lock);
    if (shell) {
        console->text += shell->readAll();
        // The first status is kept, so later calls do not replace it.
        if (shell->state() == QProcess::NotRunning && !console->status) {
            console->status = shell->exitCode();
        }
    }
    return console->text;
}

std::optional<int> ServerFixture::exitStatus() {
    // Must come before the guard: consoleText() takes the same lock, which is not recursive.
    consoleText();
    const std::lock_guard guard(console->lock);
    return console->status;
}

std::vector<QJsonObject> ServerFixture::events(const QString& name) const {
    std::vector<QJsonObject> found;
    QFile file(eventsPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return found;
    }
    while (!file.atEnd()) {
        // A line that is not complete JSON parses to an empty object and so matches no event name.
        const QJsonObject event = QJsonDocument::fromJson(file.readLine()).object();
        if (event.value(QStringLiteral("event")).toString() == name) {
            found.push_back(event);
        }
    }
    return found;
}
