#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <thread>
#include <utility>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VISTREL_TSAN 1
#endif
#endif

namespace {

// ThreadSanitizer cannot see a hand-off through Qt's event queue (Qt is not instrumented, and
// its locks are futexes): the poster releases the work's address and the queue acquires it, and
// the functor Qt builds around the work is not recorded as written by the poster.
#ifdef VISTREL_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
void handOff(const void* address) {
    __tsan_release(const_cast<void*>(address));
}
void takeOver(const void* address) {
    __tsan_acquire(const_cast<void*>(address));
}
template <typename Post> void unrecorded(Post post) {
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    post();
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
}
#else
void handOff(const void*) {}
void takeOver(const void*) {}
template <typename Post> void unrecorded(Post post) {
    post();
}
#endif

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
    // Qt frees the last copy of a posted functor on whichever thread lets go of it last, which
    // may be the poster once the queue has run it: the work is taken out and ends on the queue,
    // so what it captures (an owner's last reference, say) is released there.
    auto box = std::make_unique<Work>(std::move(work));
    handOff(box.get());
    unrecorded([&] {
        QMetaObject::invokeMethod(
            context_,
            [box = std::move(box)]() mutable {
                takeOver(box.get());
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
    handOff(&work);
    unrecorded([&] {
        QMetaObject::invokeMethod(
            context_,
            [&work] {
                takeOver(&work);
                work();
                handOff(&work);
            },
            Qt::BlockingQueuedConnection);
    });
    takeOver(&work);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == context_->thread();
}
