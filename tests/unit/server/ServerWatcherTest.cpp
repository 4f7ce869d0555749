/*
 * Launches real /bin/sh processes under a ServerWatcher and checks the exit status and log text it
 * reports. The exit callback fulfils a promise and the test waits on its future, so what the
 * watcher's thread wrote is complete when it is read. Scripts that just run to their end go
 * through watch(); tests that act on a running process set up the promise and watcher themselves.
 */
#include "server/ServerWatcher.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <future>

namespace {

// Runs a shell script as the "server" and returns how it ended.
ServerWatcher::Exit watch(const QString& script, ServerLog::LineTaker taker = nullptr) {
    // Declared before the watcher so that it is destroyed after it: the exit callback keeps a
    // reference to this promise.
    std::promise<ServerWatcher::Exit> ended;
    auto result = ended.get_future();
    ServerWatcher watcher(std::move(taker),
                          [&ended](const ServerWatcher::Exit& exit) { ended.set_value(exit); });
    EXPECT_FALSE(watcher.start("/bin/sh", {"-c", script}));
    return result.get();
}

TEST(ServerWatcher, KeepsTheNewestTwelveLines) {
    const auto exit = watch("for i in $(seq 1 20); do echo line$i; done; exit 3");
    EXPECT_EQ(exit.status, 3);
    QStringList expected;
    // Twenty lines with twelve kept leaves 9 to 20; line1 to line8 have been pushed out by newer
    // ones.
    for (int i = 9; i <= 20; ++i) {
        expected << QStringLiteral("line%1").arg(i);
    }
    EXPECT_EQ(exit.log, expected.join('\n'));
}

TEST(ServerWatcher, LineEndingsAndLeftovers) {
    struct Case {
        const char* script;
        QString log;
    };
    for (const Case& c : {
             // The doubled backslashes leave the escapes to the shell's printf. In the last case
             // octal 303 opens a two-byte UTF-8 sequence but octal 050 is a plain bracket, so the
             // lone lead byte becomes one replacement character and the bracket survives.
             Case{"printf 'one\\r\\ntwo\\n'", "one\ntwo"},
             Case{"printf 'done\\nno end'", "done\nno end"},
             Case{"printf '\\303\\050ok\\n'", QString(QChar::ReplacementCharacter) + "(ok"},
         }) {
        EXPECT_EQ(watch(c.script).log, c.log) << c.script;
    }
}

TEST(ServerWatcher, OverlongStretchWithoutLineFeedIsDropped) {
    // 40 000 bytes arrive before their line feed: the buffer is emptied past 32 KiB, whatever
    // remains of the stretch ends as a short line, and the next line is read normally.
    const auto exit =
        watch("head -c 40000 /dev/zero | tr '\\0' x; sleep 0.3; printf '\\nafter\\n'");
    const QStringList lines = exit.log.split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "after");
    for (const QString& line : lines) {
        EXPECT_LE(line.size(), 32768);
    }
}

TEST(ServerWatcher, TakenLinesGoToTheTakerAndAreNeverKept) {
    // Taken on the watcher's thread; read once the exit has been reported.
    QStringList taken;
    const auto exit = watch("echo 'QORVI_CAMERA_FOCAL 0.9 1.2'; echo starting;"
                            "echo 'QORVI_POSE 100 0 0 0 1'; echo 'QORVI_POSE bad';"
                            "echo 'QORVI_POSE 200 0 0 0.7071 0.7071'",
                            [&taken](const QString& line) {
                                if (line == "QORVI_POSE bad" || !line.startsWith("QORVI_")) {
                                    // Refusing a line leaves it in the log, which is why the
                                    // malformed pose is expected there next to ordinary output.
                                    return false;
                                }
                                taken << line;
                                return true;
                            });
    EXPECT_EQ(exit.log, "starting\nQORVI_POSE bad");
    EXPECT_EQ(taken, QStringList({"QORVI_CAMERA_FOCAL 0.9 1.2", "QORVI_POSE 100 0 0 0 1",
                                  "QORVI_POSE 200 0 0 0.7071 0.7071"}));
}

TEST(ServerWatcher, TerminateEndsARunningServer) {
    std::promise<ServerWatcher::Exit> ended;
    auto result = ended.get_future();
    ServerWatcher watcher(nullptr,
                          [&ended](const ServerWatcher::Exit& exit) { ended.set_value(exit); });
    // exec puts sleep in the shell's place, so the signal reaches sleep itself and not a shell
    // waiting for its child.
    ASSERT_FALSE(watcher.start("/bin/sh", {"-c", "exec sleep 30"}));
    watcher.terminate();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get().status, -1); // ended by the signal
}

// A launcher deaf to the request must not hold up the stop of its stream for ever.
TEST(ServerWatcher, ALauncherThatIgnoresTerminateIsKilled) {
    // Fulfilled when the script's echo arrives. The trap is set before that echo, so terminate
    // can't come while the shell would still die of TERM, which would pass without the kill being
    // tried.
    std::promise<void> deaf;
    auto ignoring = deaf.get_future();
    std::promise<ServerWatcher::Exit> ended;
    auto result = ended.get_future();
    ServerWatcher watcher(
        [&deaf](const QString& line) {
            if (line == "deaf") {
                deaf.set_value();
            }
            return false;
        },
        [&ended](const ServerWatcher::Exit& exit) { ended.set_value(exit); });
    // A signal ignored by the shell stays ignored after exec, so sleep is deaf to TERM as well.
    ASSERT_FALSE(watcher.start("/bin/sh", {"-c", "trap '' TERM; echo deaf; exec sleep 60"}));
    ASSERT_EQ(ignoring.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    watcher.terminate();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto exit = result.get();
    EXPECT_EQ(exit.status, -1);
    EXPECT_EQ(exit.log, "deaf");
}

TEST(ServerWatcher, LaunchFailureIsReported) {
    // A process that never ran has no exit to report, so the error must come from start alone.
    ServerWatcher watcher(nullptr, [](const ServerWatcher::Exit&) { FAIL() << "never started"; });
    const auto error = watcher.start(TestSupport::scratchFolder() + "/missing-tool", {});
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isEmpty());
}

} // namespace
