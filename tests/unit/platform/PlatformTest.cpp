/*
 * Exercises the platform helpers against the real system: child processes started through a shell,
 * work queues with their own threads, and a diagnostics log switched on by an environment
 * variable. Timing checks use the uptime clock and generous upper limits, so a slow machine does
 * not fail them. Work on a queue reports back through atomics or a lock, and the tests wait for it
 * before reading.
 */
#include "platform/DiagnosticsLog.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

TEST(ProcessRun, MergesBothStreamsDecodesAndTrims) {
    struct Case {
        const char* script;
        int status;
        QString output;
    };
    // Trimming touches the outer whitespace only: "  out\n" followed by "err\n" becomes
    // "out\nerr", with the inner line break kept. The exit status 3 must come through unchanged.
    // Octal 377 is the byte 0xff, which never occurs in UTF-8.
    const Case cases[] = {
        {"printf '  out\\n'; printf 'err\\n' >&2; exit 3", 3, QStringLiteral("out\nerr")},
        {"printf '\\n\\t device \\n\\n'", 0, QStringLiteral("device")},
        // Invalid UTF-8 is replaced, not dropped and not fatal.
        {"printf 'a\\377b'", 0, QStringLiteral("a\uFFFDb")},
    };
    for (const Case& c : cases) {
        const auto result = Process::run(QStringLiteral("/bin/sh"),
                                         {QStringLiteral("-c"), QString::fromUtf8(c.script)}, 10s);
        EXPECT_EQ(result.status, c.status) << c.script;
        EXPECT_EQ(result.output, c.output) << c.script;
    }
}

TEST(ProcessRun, LaunchFailureGivesTheErrorAsOutput) {
    const auto result = Process::run(QStringLiteral("/nonexistent/tool"), {}, 10s);
    // A program that could not start must look like a failed one, with some error text to show.
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(result.output.isEmpty());
    EXPECT_NE(result.output, QStringLiteral("device"));
}

// A tool that never ends (adb waiting on a frozen peer) is killed at its deadline, counts as
// failed with what it wrote, and leaves no process behind.
TEST(ProcessRun, AToolPastItsDeadlineIsKilledAndReaped) {
    const QString pidFile = TestSupport::scratchFolder() + QStringLiteral("/sleeper.pid");
    const double started = Uptime::seconds();
    // The shell writes its own process number, and exec then replaces it with sleep under that
    // same number. The file therefore names the very process that must be killed.
    const auto result =
        Process::run(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"),
                      QStringLiteral("echo $$ > '%1'; echo waiting; exec sleep 60").arg(pidFile)},
                     300ms);
    // Far below the 60 seconds of sleep, so waiting for the tool to end by itself would fail here.
    EXPECT_LT(Uptime::seconds() - started, 10.0);
    EXPECT_EQ(result.status, -1);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.output, QStringLiteral("waiting"));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pid = file.readAll().trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // A killed process keeps its /proc entry until its parent collects it, so a missing entry
    // proves both.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid)));
}

TEST(SerialQueue, RunsWorkInOrderOnItsOwnNamedThread) {
    SerialQueue queue("com.qorvi.vistrel.test-order");
    std::mutex lock;
    std::vector<int> order;
    std::atomic<QThread*> thread{nullptr};
    for (int i = 0; i < 100; ++i) {
        // i is copied because the loop moves on before the work runs; the rest is captured by
        // reference, which holds since sync below waits.
        queue.post([&, i] {
            thread = QThread::currentThread();
            const std::lock_guard guard(lock);
            order.push_back(i);
        });
    }
    // Queued behind the 100 items, so its return means they have finished and order can be read
    // without the lock.
    queue.sync([] {});
    ASSERT_EQ(order.size(), 100U);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_NE(thread.load(), QThread::currentThread());
    // The thread carries just the part after the last dot, the context object the full label.
    EXPECT_EQ(thread.load()->objectName(), QStringLiteral("test-order"));
    EXPECT_EQ(queue.context()->objectName(), QStringLiteral("com.qorvi.vistrel.test-order"));
}

TEST(SerialQueue, PostAfterWaitsAndSyncOnItselfDoesNotDeadlock) {
    SerialQueue queue("com.qorvi.vistrel.test-delay");
    std::atomic<double> ranAt{0};
    const double postedAt = Uptime::seconds();
    queue.postAfter(200ms, [&] { ranAt = Uptime::seconds(); });
    queue.postAfter(50ms, [&] {
        bool inner = false;
        // Called on the queue's own thread, so waiting for a later turn would block forever. In
        // that case the 200 ms work would never run either and the wait below would time out.
        queue.sync([&] { inner = true; });
        EXPECT_TRUE(inner);
    });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ranAt.load() != 0; }, 5s));
    // Allows the timer to fire up to 10 ms early.
    EXPECT_GE(ranAt.load() - postedAt, 0.19);
}

// An owner may let go of a queue from work running on that queue (a track's last reference
// dropped in its own deferred step); the thread still ends, joined elsewhere.
TEST(SerialQueue, EndsWhenItsLastOwnerGoesAwayOnItsOwnThread) {
    // Repeated because the end of the thread races with the test; one lucky pass would prove
    // little.
    for (int i = 0; i < 20; ++i) {
        auto queue = std::make_shared<SerialQueue>("com.qorvi.vistrel.test-self-release");
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // The flag is shared with the handler, so it stays valid even if the context is destroyed
        // after this round has ended.
        QObject::connect(queue->context(), &QObject::destroyed, [ended] { *ended = true; });
        std::atomic<bool> ran{false};
        SerialQueue* raw = queue.get();
        // Moving the pointer in makes the queued work the sole owner, so the reset inside destroys
        // the queue on its own thread. raw is taken beforehand because queue is empty after the
        // move; mutable is what allows the reset.
        raw->post([&ran, queue = std::move(queue)]() mutable {
            queue->post([] {}); // dropped: the loop ends after this work
            queue.reset();
            ran = true;
        });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return ended->load(); }, 10s)) << i;
        EXPECT_TRUE(ran);
    }
}

TEST(DiagnosticsLog, LineFormatsAndTruncation) {
    // The two stamps read different arguments. Seconds are rounded to three decimals, 1.23456 to
    // 1.235, while nanoseconds are cut to whole milliseconds: 12,345,999,999 gives 12345, not
    // 12346.
    EXPECT_EQ(DiagnosticsLog::formatLine(DiagnosticsLog::Stamp::relativeSeconds, 1.23456, 0,
                                         QStringLiteral("x a=1")),
              QStringLiteral("1.235 x a=1\n"));
    EXPECT_EQ(DiagnosticsLog::formatLine(DiagnosticsLog::Stamp::uptimeMilliseconds, 0,
                                         12'345'999'999, QStringLiteral("tcp rtt_ms=3")),
              QStringLiteral("12345 tcp rtt_ms=3\n"));

    // The log path is the variable's value plus the suffix: "/diag" and ".network".
    const QString path = TestSupport::scratchFolder() + QStringLiteral("/diag.network");
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        // Left over from an earlier run, in effect; opening the log must empty the file.
        stale.write("stale line\n");
    }
    qputenv("VISTREL_PREVIEW_LOG",
            (TestSupport::scratchFolder() + QStringLiteral("/diag")).toUtf8());
    auto log = DiagnosticsLog::fromEnvironment(QStringLiteral(".network"),
                                               DiagnosticsLog::Stamp::uptimeMilliseconds);
    // Unset before the first ASSERT, so a failure cannot leave logging on for later tests. The
    // final check also needs it unset, since no variable means no log.
    qunsetenv("VISTREL_PREVIEW_LOG");
    ASSERT_TRUE(log);
    log->write(QStringLiteral("bridge_authenticated"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The log is still open here, so a written line must reach the file at once and not on
    // closing.
    const QString content = QString::fromUtf8(file.readAll());
    EXPECT_FALSE(content.contains(QStringLiteral("stale")));
    EXPECT_TRUE(content.endsWith(QStringLiteral(" bridge_authenticated\n")))
        << content.toStdString();
    EXPECT_EQ(DiagnosticsLog::fromEnvironment(QStringLiteral(".network"),
                                              DiagnosticsLog::Stamp::uptimeMilliseconds),
              nullptr);
}
