#include "transfer/GlassesFileDrop.h"

#include "platform/SerialQueue.h"
#include "services/ProjectionLanguage.h"
#include "transfer/DownloadPush.h"
#include "transfer/LocalFileCheck.h"
#include "transfer/PackageInstall.h"
#include "transfer/RemoteShellWords.h"

#include <QFileInfo>
#include <atomic>
#include <optional>

namespace {

bool isPackage(const QString& path) {
    return path.endsWith(QLatin1String(".apk"), Qt::CaseInsensitive);
}

} // namespace

struct GlassesFileDrop::Worker {
    Worker(QString adb, QString target, Handlers handlers)
        : adb(std::move(adb)), target(std::move(target)), handlers(std::move(handlers)),
          queue("com.qorvi.vistrel.transfer") {}

    void transfer(const std::shared_ptr<Worker>& self, const QString& path);
    // Hands a notice to the main thread, where it is dropped once stopped.
    void report(const std::shared_ptr<Worker>& self, const QString& notice,
                std::optional<bool> succeeded) const;

    const QString adb;
    const QString target;
    // Called on the main thread only.
    const Handlers handlers;
    // Set on the main thread; read there before every report and on the queue by the runs.
    std::atomic<bool> stopped{false};
    // Last: its thread ends before the fields its work uses.
    SerialQueue queue;
};

void GlassesFileDrop::Worker::transfer(const std::shared_ptr<Worker>& self, const QString& path) {
    if (stopped.load()) {
        return;
    }
    const bool package = isPackage(path);
    const QString name = RemoteShellWords::shownName(QFileInfo(path).fileName());
    report(self,
           (package ? QStringLiteral("正在安装 %1…") : QStringLiteral("正在传送 %1…")).arg(name),
           std::nullopt);
    TransferOutcome outcome;
    if (const auto problem = localFileProblem(path)) {
        outcome = TransferOutcome::failure(*problem);
    } else {
        outcome = package ? PackageInstall::run(adb, target, path, stopped)
                          : DownloadPush::run(adb, target, path, stopped);
    }
    if (outcome.stopped) {
        return;
    }
    QString notice;
    if (outcome.succeeded) {
        notice = package ? QStringLiteral("已安装 %1").arg(name)
                         : QStringLiteral("已传送到 Download · %1")
                               .arg(RemoteShellWords::shownName(outcome.detail));
    } else {
        // The reason is translated here: the phrase table puts variable parts in as they are.
        notice = (package ? QStringLiteral("未能安装 %1：%2") : QStringLiteral("未能传送 %1：%2"))
                     .arg(name, localized(outcome.detail));
    }
    report(self, notice, outcome.succeeded);
}

void GlassesFileDrop::Worker::report(const std::shared_ptr<Worker>& self, const QString& notice,
                                     std::optional<bool> succeeded) const {
    SerialQueue::main().post([weak = std::weak_ptr(self), notice, succeeded] {
        const auto worker = weak.lock();
        if (!worker || worker->stopped.load()) {
            return;
        }
        if (!succeeded.has_value() && worker->handlers.started) {
            worker->handlers.started(notice);
        } else if (succeeded.has_value() && worker->handlers.finished) {
            worker->handlers.finished(notice, *succeeded);
        }
    });
}

GlassesFileDrop::GlassesFileDrop(QString adb, QString target, Handlers handlers)
    : worker(std::make_shared<Worker>(std::move(adb), std::move(target), std::move(handlers))) {}

GlassesFileDrop::~GlassesFileDrop() {
    stop();
}

void GlassesFileDrop::drop(const QStringList& paths) {
    if (worker->stopped.load()) {
        return;
    }
    for (const QString& path : paths) {
        // The work holds the worker, so a queue outliving its owner still finishes its step.
        worker->queue.post([self = worker, path] { self->transfer(self, path); });
    }
}

void GlassesFileDrop::stop(std::function<void()> done) {
    if (worker->stopped.exchange(true)) {
        return;
    }
    // Behind every transfer: by then the running one was killed and cleaned up after, and the
    // waiting ones returned at once.
    worker->queue.post([self = worker, done = std::move(done)] {
        if (done) {
            SerialQueue::main().post(done);
        }
    });
}
