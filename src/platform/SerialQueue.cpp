#include "platform/SerialQueue.h"

#include "platform/ThreadHandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <thread>
#include <utility>

namespace {

using ThreadHandOff::acquire;
using ThreadHandOff::release;

// The functor Qt builds around posted work is not recorded as written by the poster (Qt is not
// instrumented): its writes are left out of ThreadSanitizer's record.
#ifdef VISTREL_TSAN
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
template <typename Post> void unrecorded(Post post) {
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    post();
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
}
#else
template <typename Post> void unrecorded(Post post) {
    post();
}
#endif

// Posted work is acquired before the queue touches it, whether it runs there or is dropped unrun
// when the queue ends.
struct TakeOver {
    void operator()(SerialQueue::Work* work) const {
        acquire(work);
        delete work;
    }
};

} // namespace

SerialQueue::SerialQueue(const std::string& label)
    : label_(label), thread_(std::make_unique<QThread>()) {
    const auto dot = label.rfind('.');
    thread_->setObjectName(
        QString::fromStdString(dot == std::string::npos ? label : label.substr(dot + 1)));
    context_ = new QObject;
    context_->setObjectName(QString::fromStdString(label));
    context_->moveToThread(thread_.get());
    // The thread frees the context itself as it ends. A deferred delete would need the
    // application to deliver it, and a queue may end after the application (at process exit).
    QObject::connect(
        thread_.get(), &QThread::finished, thread_.get(), [context = context_] { delete context; },
        Qt::DirectConnection);
    // The thread's last step; QThread::wait() returns through Qt's own lock, so whoever joins the
    // thread acquires this.
    QObject::connect(
        thread_.get(), &QThread::finished, thread_.get(),
        [thread = thread_.get()] { release(thread); }, Qt::DirectConnection);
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
        std::thread([thread = std::move(thread_)] {
            thread->wait();
            acquire(thread.get());
        }).detach();
        return;
    }
    thread_->wait();
    acquire(thread_.get());
}

SerialQueue& SerialQueue::main() {
    static SerialQueue queue{MainTag{}};
    return queue;
}

void SerialQueue::post(Work work) const {
    // Qt frees the last copy of a posted functor on whichever thread lets go of it last, which
    // may be the poster once the queue has run it: the work is taken out and ends on the queue,
    // so what it captures (an owner's last reference, say) is released there.
    auto box = std::unique_ptr<Work, TakeOver>(new Work(std::move(work)));
    release(box.get());
    unrecorded([&] {
        QMetaObject::invokeMethod(
            context_,
            [box = std::move(box)]() mutable {
                acquire(box.get());
                std::exchange(box, nullptr)->operator()();
            },
            Qt::QueuedConnection);
    });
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
    release(&work);
    unrecorded([&] {
        QMetaObject::invokeMethod(
            context_,
            [&work] {
                acquire(&work);
                work();
                release(&work);
            },
            Qt::BlockingQueuedConnection);
    });
    acquire(&work);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}
