/*
 * Counts running parts and posts completions to the main queue, never calling them directly.
 */
#include "session/ShutdownGate.h"

#include "platform/SerialQueue.h"

void ShutdownGate::leave() {
    running -= 1;
    if (running == 0) {
        // Emptying the list first means each waiter is posted once.
        for (auto& waiter : std::exchange(waiters, {})) {
            SerialQueue::main().post(std::move(waiter));
        }
    }
}

void ShutdownGate::whenEmpty(std::function<void()> completion) {
    if (running == 0) {
        SerialQueue::main().post(std::move(completion));
    } else {
        waiters.push_back(std::move(completion));
    }
}
