#pragma once

#include <QRunnable>
#include <functional>

class QThreadPool;

// Blocking work for a thread pool, such as an adb run. The pool hands its runnables over under
// Qt's own locks, so the work is released where it is started and acquired where it runs.
class PoolWork final : public QRunnable {
public:
    using Work = std::function<void()>;

    static void start(QThreadPool& pool, Work work);

private:
    explicit PoolWork(Work work);
    void run() override;

    Work work;
};
