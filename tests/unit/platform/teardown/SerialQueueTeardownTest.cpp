// Queues that end after the application: a process of its own, which makes and ends its
// application itself (every other test process keeps one for its whole run).
#include "platform/SerialQueue.h"

#include <QCoreApplication>
#include <future>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;

// At process exit the application goes first, and a queue may end after it: let go of by its
// owner, or by work on the queue itself (its thread then joined by a reaper). Either way its
// context is freed.
TEST(SerialQueueTeardown, AQueueEndingAfterTheApplicationFreesItsContext) {
    for (const bool onItsOwnThread : {false, true}) {
        SCOPED_TRACE(onItsOwnThread ? "released on its own thread" : "released by its owner");
        int argc = 1;
        char name[] = "test";
        char* argv[] = {name, nullptr};
        auto application = std::make_unique<QCoreApplication>(argc, argv);

        auto queue = std::make_shared<SerialQueue>("com.qorvi.vistrel.test-teardown");
        auto freed = std::make_shared<std::promise<void>>();
        auto contextFreed = freed->get_future();
        QObject::connect(queue->context(), &QObject::destroyed, [freed] { freed->set_value(); });
        queue->sync([] {}); // the loop runs while the application still exists

        std::promise<void> ended;
        if (onItsOwnThread) {
            SerialQueue* raw = queue.get();
            raw->post([queue = std::move(queue),
                       applicationEnded = ended.get_future().share()]() mutable {
                applicationEnded.wait();
                queue.reset();
            });
        }
        application.reset();
        ended.set_value();
        queue.reset();
        EXPECT_EQ(contextFreed.wait_for(20s), std::future_status::ready);
    }
}
