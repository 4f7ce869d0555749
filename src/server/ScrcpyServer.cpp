#include "server/ScrcpyServer.h"

#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "server/ScrcpySession.h"
#include "server/ServerLeftovers.h"

#include <QRegularExpression>

std::shared_ptr<ScrcpyServer> ScrcpyServer::create(SerialQueue& queue, QString adb, QString target,
                                                   QString localFile, ScrcpyServerOptions options,
                                                   Deadlines deadlines, Handlers handlers) {
    return std::make_shared<ScrcpyServer>(Passkey{}, queue, std::move(adb), std::move(target),
                                          std::move(localFile), std::move(options), deadlines,
                                          std::move(handlers));
}

ScrcpyServer::ScrcpyServer(Passkey, SerialQueue& queue, QString adb, QString target,
                           QString localFile, ScrcpyServerOptions options, Deadlines deadlines,
                           Handlers handlers)
    : queue(queue), adb(std::move(adb)), target(std::move(target)), localFile(std::move(localFile)),
      options_(std::move(options)), deadlines(deadlines), handlers(std::move(handlers)) {}

// The watcher's thread ends here, before the owner's queue that it reports to.
ScrcpyServer::~ScrcpyServer() = default;

ScrcpyServer::Command ScrcpyServer::command(const QStringList& arguments,
                                            std::chrono::milliseconds deadline) const {
    const Process::Result result =
        Process::run(adb, QStringList{QStringLiteral("-s"), target} + arguments, deadline);
    return {result.status == 0, result.output};
}

std::optional<ScrcpyServer::Failure> ScrcpyServer::start() {
    const QString file = options_.remoteFile();
    // Remembered before the push: a run killed from here on leaves the file to the next one.
    ServerLeftovers::pushed(target, file);
    const Command push = command({QStringLiteral("push"), localFile, file}, deadlines.push);
    if (!push.ok) {
        return Failure{Step::push, push.output};
    }
    // The glasses answer: remove what earlier streams, of this run or an earlier one, left. The
    // names are checked to be the app's own before they reach the glasses' shell.
    ServerLeftovers::clean(target, [this](const QStringList& stale) {
        return command(QStringList{QStringLiteral("shell"), QStringLiteral("rm"),
                                   QStringLiteral("-f")} +
                           stale,
                       deadlines.shell)
            .ok;
    });
    const Command forward = command({QStringLiteral("forward"), QStringLiteral("tcp:0"),
                                     QStringLiteral("localabstract:scrcpy_") + options_.scid},
                                    deadlines.forward);
    port_ = forward.ok ? ScrcpySession::portNumber(forward.output) : std::nullopt;
    if (!port_) {
        return Failure{Step::forward, QString()};
    }
    if (const std::optional<QString> error = launch()) {
        return Failure{Step::launch, *error};
    }
    return std::nullopt;
}

std::optional<QString> ScrcpyServer::relaunch(const QString& version) {
    options_.version = version;
    return launch();
}

std::optional<QString> ScrcpyServer::launch() {
    const int launch = ++launches;
    ended = false;
    auto started = std::make_unique<ServerWatcher>(handlers.takeLine, [weak = weak_from_this(),
                                                                       queue = &queue, launch](
                                                                          const ServerWatcher::Exit&
                                                                              exit) {
        queue->post([weak, launch, exit] {
            auto self = weak.lock();
            if (!self || self->launches != launch) {
                return;
            }
            self->ended = true;
            if (self->stopped || !self->handlers.exited) {
                return;
            }
            static const QRegularExpression lineBreaks(
                QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]"));
            self->handlers.exited({exit.status, exit.log.split(lineBreaks, Qt::SkipEmptyParts)});
        });
    });
    // The old watcher's server has ended; its thread is joined here.
    watcher.reset();
    const std::optional<QString> error =
        started->start(adb, {QStringLiteral("-s"), target, QStringLiteral("shell"),
                             QStringLiteral("-n"), options_.commandLine()});
    if (!error) {
        watcher = std::move(started);
    }
    return error;
}

void ScrcpyServer::stop(std::function<void()> done) {
    if (stopped) {
        return;
    }
    stopped = true;
    if (port_) {
        command({QStringLiteral("forward"), QStringLiteral("--remove"),
                 QStringLiteral("tcp:%1").arg(*port_)},
                deadlines.forward);
        port_.reset();
    }
    if (deadlines.settle.count() == 0) {
        finish(done);
        return;
    }
    // Holds the launcher, and through `done` its owner, until the server file is removed.
    queue.postAfter(deadlines.settle,
                    [self = shared_from_this(), done = std::move(done)] { self->finish(done); });
}

void ScrcpyServer::finish(const std::function<void()>& done) {
    if (watcher) {
        watcher->terminate();
    }
    const QString file = options_.remoteFile();
    const bool removed =
        command({QStringLiteral("shell"), QStringLiteral("rm"), QStringLiteral("-f"), file},
                deadlines.shell)
            .ok;
    ServerLeftovers::released(target, file, removed);
    // Waits for the launcher to end, here on the queue rather than wherever the owner lets go.
    watcher.reset();
    if (done) {
        done();
    }
}
