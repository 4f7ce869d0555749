#include "platform/PoolWork.h"

#include "platform/ThreadHandOff.h"

#include <QThreadPool>

void PoolWork::start(QThreadPool& pool, Work work) {
    // The pool deletes the runnable on its worker once it has run.
    auto* runnable = new PoolWork(std::move(work));
    ThreadHandOff::release(runnable);
    pool.start(runnable);
}

PoolWork::PoolWork(Work work) : work(std::move(work)) {}

void PoolWork::run() {
    ThreadHandOff::acquire(this);
    work();
}
