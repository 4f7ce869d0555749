#include "server/ServerWatcher.h"

#include <QElapsedTimer>
#include <QProcess>
#include <future>

namespace {

// A process whose blocking waits wake up regularly to carry out a terminate request made on
// another thread (QProcess itself may only be used on the thread that started it).
class LauncherProcess : public QProcess {
public:
    explicit LauncherProcess(const std::atomic<bool>& terminateRequested)
        : terminateRequested(terminateRequested) {}

    bool waitForReadyRead(int) override {
        for (;;) {
            honourTerminate();
            if (QProcess::waitForReadyRead(pollMilliseconds)) {
                return true;
            }
            if (state() == NotRunning) {
                return false;
            }
        }
    }

    void waitForExit() {
        while (state() != NotRunning) {
            honourTerminate();
            QProcess::waitForFinished(pollMilliseconds);
        }
    }

private:
    static constexpr int pollMilliseconds = 50;
    // A launcher that ignores the request this long is killed, so that no stop waits for ever.
    static constexpr qint64 killAfterMilliseconds = 3000;

    void honourTerminate() {
        if (!terminateRequested.load() || state() == NotRunning) {
            return;
        }
        if (!sinceTerminate.isValid()) {
            sinceTerminate.start();
            QProcess::terminate();
        } else if (!killed && sinceTerminate.hasExpired(killAfterMilliseconds)) {
            killed = true;
            QProcess::kill();
        }
    }

    const std::atomic<bool>& terminateRequested;
    QElapsedTimer sinceTerminate;
    bool killed = false;
};

} // namespace

ServerWatcher::ServerWatcher(ServerLog::LineTaker taker, std::function<void(Exit)> exited)
    : taker(std::move(taker)), exited(std::move(exited)) {}

ServerWatcher::~ServerWatcher() {
    terminate();
    if (thread.joinable()) {
        thread.join();
    }
}

std::optional<QString> ServerWatcher::start(const QString& program, const QStringList& arguments) {
    // Shared with the thread, which may still be inside set_value when this call returns.
    auto started = std::make_shared<std::promise<std::optional<QString>>>();
    std::future<std::optional<QString>> result = started->get_future();
    thread = std::thread([this, program, arguments, started] {
        watch(program, arguments,
              [started](std::optional<QString> error) { started->set_value(std::move(error)); });
    });
    return result.get();
}

void ServerWatcher::terminate() {
    terminateRequested.store(true);
}

void ServerWatcher::watch(const QString& program, const QStringList& arguments,
                          const std::function<void(std::optional<QString>)>& started) {
    LauncherProcess process(terminateRequested);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        started(process.errorString());
        return;
    }
    started(std::nullopt);
    Exit exit;
    exit.log = ServerLog::readServerLog(process, taker);
    process.waitForExit();
    exit.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    exited(exit);
}
