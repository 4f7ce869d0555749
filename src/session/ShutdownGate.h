#pragma once

#include <functional>
#include <vector>

// The asynchronous parts of a session's end still running, and who waits for them to be done.
// Main thread.
class ShutdownGate {
public:
    void enter() { running += 1; }
    // One part has ended; the waiters run on the main queue once none runs any more.
    void leave();
    // `completion` runs on the main queue once no part runs.
    void whenEmpty(std::function<void()> completion);

private:
    int running = 0;
    std::vector<std::function<void()>> waiters;
};
