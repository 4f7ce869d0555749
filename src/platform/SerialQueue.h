#pragma once

#include <QObject>
#include <QThread>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

// A serial queue: one thread running a Qt event loop. Work posted to it runs in order on that
// thread; Qt objects created inside posted work belong to it. The main queue wraps the GUI thread.
class SerialQueue {
public:
    using Work = std::function<void()>;

    // Starts a thread named after the label's tail ("com.qorvi.vistrel.network" -> "network").
    explicit SerialQueue(const std::string& label);
    // Ends the thread after the work already running; pending work is dropped. Safe on any
    // thread, the queue's own included: there the thread is joined elsewhere once it returns.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // The queue of the thread that owns the QCoreApplication.
    static SerialQueue& main();

    const std::string& label() const { return label_; }
    void post(Work work) const;
    void postAfter(std::chrono::nanoseconds delay, Work work) const;
    // Runs work on the queue and waits for it; runs it in place when called on the queue itself.
    void sync(const Work& work) const;
    bool isCurrent() const;
    // The object whose thread is the queue's; a context for Qt connections and timers.
    QObject* context() const { return context_; }

private:
    struct MainTag {};
    explicit SerialQueue(MainTag);

    std::string label_;
    std::unique_ptr<QThread> thread_;
    QObject* context_ = nullptr;
};
