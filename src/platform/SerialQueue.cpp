#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <thread>

SerialQueue::SerialQueue(const std::string& label)
    : label_(label), thread_(std::make_unique<QThread>()) {
    const auto dot = label.rfind('.');
    thread_->setObjectName(
        QString::fromStdString(dot == std::string::npos ? label : label.substr(dot + 1)));
    context_ = new QObject;
    context_->setObjectName(QString::fromStdString(label));
    context_->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
}

SerialQueue::SerialQueue(MainTag) : label_("main") {
    context_ = QCoreApplication::instance();
}

SerialQueue::~SerialQueue() {
    if (!thread_) {
        return;
    }
    // Asked before the quit: once the loop ends, the context goes with it.
    const bool own = isCurrent();
    thread_->quit();
    if (own) {
        // Work on this queue let go of its last owner. A thread cannot wait for itself: the loop
        // ends when that work returns, and a short-lived reaper waits for it and deletes it.
        std::thread([thread = std::move(thread_)] { thread->wait(); }).detach();
        return;
    }
    thread_->wait();
}

SerialQueue& SerialQueue::main() {
    static SerialQueue queue{MainTag{}};
    return queue;
}

void SerialQueue::post(Work work) const {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void SerialQueue::postAfter(std::chrono::nanoseconds delay, Work work) const {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    // The timer is created on the queue's own thread, so the caller needs no event loop.
    post([context = context_, ms, work = std::move(work)]() mutable {
        QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, context,
                           std::move(work));
    });
}

void SerialQueue::sync(const Work& work) const {
    if (isCurrent()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(
        context_, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}
