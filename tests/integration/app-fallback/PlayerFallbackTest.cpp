// Without OpenGL the session shows the glasses through the scrcpy player, and receiver audio
// through the audio-only client. A stand-in client records how it was started and exits as told.
#include "integration/app/SessionFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <csignal>
#include <sys/types.h>

namespace {

// The role comes from the arguments: with --no-video the record is named audio. plus the shell's
// pid, otherwise player. plus the pid, so each start leaves its own file and a test can read the
// pid from the name. A player with a non-empty STANDIN_PLAYER_EXIT prints five lines, waits a
// second and exits with that status. In the other cases the script writes two lines to stderr,
// leaves a said file and loops. The loop sleeps only 0.05 s at a time because a shell runs its
// TERM trap after the current command has returned.
const char* standIn = R"(#!/bin/sh
# Records its arguments and environment, then behaves as STANDIN_PLAYER_EXIT tells.
case " $* " in *" --no-video "*) mode=audio ;; *) mode=player ;; esac
# Written aside and renamed when whole, so the test never reads a record half written.
part="$STANDIN_DIR/.part.$$"
for argument in "$@"; do printf 'arg %s\n' "$argument"; done > "$part"
printf 'env ADB=%s\nenv SCRCPY_SERVER_PATH=%s\nenv SCRCPY_ICON_DIR=%s\n' \
  "$ADB" "$SCRCPY_SERVER_PATH" "$SCRCPY_ICON_DIR" >> "$part"
mv "$part" "$STANDIN_DIR/$mode.$$"
trap 'exit 0' TERM
if [ "$mode" = player ] && [ -n "$STANDIN_PLAYER_EXIT" ]; then
  for n in 1 2 3 4 5; do echo "player line $n"; done
  sleep 1
  exit "$STANDIN_PLAYER_EXIT"
fi
echo "audio client starting" >&2
printf 'audio device opened\r\n' >&2
: > "$STANDIN_DIR/said.$$"
while :; do sleep 0.05; done
)";

} // namespace

class PlayerFallbackTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        runs = TestSupport::scratchFolder() + QStringLiteral("/runs");
        QDir().mkpath(runs);
        // The script finds its record folder through this variable, so it has to be set before the
        // app starts a client.
        qputenv("STANDIN_DIR", runs.toUtf8());
        QFile client(resources + QStringLiteral("/scrcpy/scrcpy"));
        ASSERT_TRUE(client.open(QIODevice::WriteOnly));
        client.write(standIn);
        // Closing flushes the script to disk. It also has to come before the first start, since
        // Linux refuses to execute a file that is still open for writing.
        client.close();
        client.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner);
        ASSERT_TRUE(TestSupport::writeStandIn(resources + QStringLiteral("/scrcpy/scrcpy-server")));
    }

    // The recorded lines of each start of the client in a mode ("player" or "audio").
    std::vector<QStringList> started(const QString& mode) const {
        std::vector<QStringList> result;
        // The pattern matches the finished records of one mode, so the said files are left out.
        // QDir::Time alone sorts the newest first; reversed, front() is the oldest start and
        // back() the latest.
        for (const QString& name : QDir(runs).entryList({mode + QStringLiteral(".*")}, QDir::Files,
                                                        QDir::Time | QDir::Reversed)) {
            QFile file(runs + QLatin1Char('/') + name);
            file.open(QIODevice::ReadOnly);
            // Skipping empty parts drops the piece after the last newline. An empty argument would
            // still be kept, as its line reads "arg ".
            result.push_back(
                QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
        }
        return result;
    }

    QStringList argumentsOf(const QStringList& lines) const {
        QStringList arguments;
        for (const QString& line : lines) {
            // Lines starting with "env " are passed over, and "arg --serial" becomes "--serial".
            // The order is kept, so comparing the result also checks the order of the arguments.
            if (line.startsWith(QStringLiteral("arg "))) {
                arguments << line.mid(4);
            }
        }
        return arguments;
    }

    QString runs;
};

TEST_F(PlayerFallbackTest, PlayerStartsWithTheExactCommandLineAndItsExitEndsTheSession) {
    struct Case {
        bool fullscreen;
        const char* exitStatus;
        QString shown;
        QString ended;
    };
    const Case cases[] = {
        {true, "0", QStringLiteral("眼镜屏幕正在投放 · 按 F11 退出全屏"),
         QStringLiteral("投屏已结束")},
        {false, "3", QStringLiteral("眼镜屏幕正在投放 · 按 F11 切换全屏"),
         QStringLiteral("scrcpy 退出 · player line 3\nplayer line 4\nplayer line 5")},
    };
    startSimulator();
    launch();
    // Records of earlier cases stay in the folder, so the expected count is 1 in the first case
    // and 2 in the second.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitStatus);
        // Set anew for each case while the app is running: the player gets the environment as it
        // is when the player starts.
        qputenv("STANDIN_PLAYER_EXIT", c.exitStatus);
        control<QCheckBox>("fullscreen")->setChecked(c.fullscreen);
        typePairing();
        ASSERT_TRUE(waitForStatus(c.shown)) << texts().join(QLatin1Char('|')).toStdString();
        // Copied while the session is up, because the serial is still needed after the session has
        // ended, to look for its adb disconnect.
        const QString serial = *app->sessionSerial();
        EXPECT_EQ(control<QLabel>("sessionHeading")->text(), QStringLiteral("眼镜屏幕"));
        ASSERT_TRUE(waitForStatus(c.ended));
        EXPECT_FALSE(app->hasSession());
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return adbRuns().contains(QStringLiteral("disconnect ") + serial); }));

        const auto players = started(QStringLiteral("player"));
        ASSERT_EQ(players.size(), static_cast<size_t>(++run));
        // The lists are compared element by element, so an added, missing or moved argument fails
        // the test. The full screen flag is expected at the very end.
        QStringList expected{QStringLiteral("--serial"),
                             serial,
                             QStringLiteral("--force-adb-forward"),
                             QStringLiteral("--no-audio"),
                             QStringLiteral("--max-fps=30"),
                             QStringLiteral("--no-clipboard-autosync"),
                             QStringLiteral("--video-bit-rate=12M"),
                             QStringLiteral("--no-downsize-on-error"),
                             QStringLiteral("--window-title=Qorvi眼镜投屏")};
        if (c.fullscreen) {
            expected << QStringLiteral("--fullscreen");
        }
        EXPECT_EQ(argumentsOf(players.back()), expected);
        // contains() on a string list compares whole lines, so each path has to match to its last
        // character.
        EXPECT_TRUE(players.back().contains(QStringLiteral("env ADB=") + resources +
                                            QStringLiteral("/scrcpy/adb")));
        EXPECT_TRUE(players.back().contains(QStringLiteral("env SCRCPY_SERVER_PATH=") + resources +
                                            QStringLiteral("/scrcpy/scrcpy-server")));
        EXPECT_TRUE(players.back().contains(QStringLiteral("env SCRCPY_ICON_DIR=") + resources +
                                            QStringLiteral("/scrcpy")));
        // Emptied between the cases, so that nothing the first session left here is carried into
        // the second.
        lines.clear();
        QFile::remove(statusLog);
    }
}

TEST_F(PlayerFallbackTest, ReceiverAudioWaitsForTheGlassesThenRunsBesideThePlayer) {
    // Without an exit status the player loops until it is told to stop, which keeps the session up
    // for the whole test.
    qunsetenv("STANDIN_PLAYER_EXIT");
    startSimulator();
    launch();
    auto* audioSwitch = control<QCheckBox>("audioSwitch");
    auto* audioStatus = control<QLabel>("audioStatus");
    // Switched on before there is a session: the wish is only noted, and no audio client can start
    // until the glasses have a serial.
    audioSwitch->click();
    EXPECT_EQ(audioStatus->text(), QStringLiteral("连接后开始播放"));

    typePairing();
    ASSERT_TRUE(waitForStatus(QStringLiteral("眼镜屏幕正在投放 · 按 F11 切换全屏")));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return started(QStringLiteral("audio")).size() == 1; }));
    EXPECT_EQ(
        argumentsOf(started(QStringLiteral("audio")).front()),
        (QStringList{QStringLiteral("--serial"), *app->sessionSerial(),
                     QStringLiteral("--force-adb-forward"), QStringLiteral("--no-video"),
                     QStringLiteral("--no-window"), QStringLiteral("--no-control"),
                     QStringLiteral("--audio-source=playback"), QStringLiteral("--audio-dup"),
                     QStringLiteral("--require-audio"), QStringLiteral("--audio-buffer=80")}));
    // A started process does not yet count as sound. The text stays at "starting" here and changes
    // to "on" within the next 5 s.
    EXPECT_EQ(audioStatus->text(), QStringLiteral("正在启动音频…"));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return audioStatus->text() == QStringLiteral("接收端音频已开启"); }, 5s));

    // Switching off terminates the client without an error text. The stand-in's pid names its
    // record; once it is reaped, the app has handled its end.
    const QString client =
        QStringLiteral("/proc/") + QDir(runs).entryList({QStringLiteral("audio.*")}).front().mid(6);
    audioSwitch->click();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(client); }, 10s));
    EXPECT_EQ(audioStatus->text(), QString());
    EXPECT_TRUE(audioStatus->toolTip().isEmpty());
    EXPECT_FALSE(audioSwitch->isChecked());
}

// The player is closed and started again with the new setting; the session stays.
TEST_F(PlayerFallbackTest, TurningFullScreenOnWhileThePlayerRunsBringsItBackFullScreen) {
    qunsetenv("STANDIN_PLAYER_EXIT");
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitForStatus(QStringLiteral("眼镜屏幕正在投放 · 按 F11 切换全屏")));
    control<QCheckBox>("fullscreen")->click();
    // The closed player exits with 0, which would otherwise end the session. The reopening text
    // shows that the app took this exit as its own doing.
    ASSERT_TRUE(waitForStatus(QStringLiteral("正在重新打开投屏…")));
    ASSERT_TRUE(waitForStatus(QStringLiteral("眼镜屏幕正在投放 · 按 F11 退出全屏")))
        << texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(app->hasSession());
    EXPECT_EQ(control<QLabel>("sessionHeading")->text(), QStringLiteral("眼镜屏幕"));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return started(QStringLiteral("player")).size() == 2; }));
    const auto players = started(QStringLiteral("player"));
    EXPECT_FALSE(argumentsOf(players.front()).contains(QStringLiteral("--fullscreen")));
    // The oldest record lacks the flag and the latest has it as its last argument, so the setting
    // is read again at each start.
    EXPECT_EQ(argumentsOf(players.back()).last(), QStringLiteral("--fullscreen"));
    EXPECT_FALSE(texts().contains(QStringLiteral("投屏已结束")));
}

// A client that dies while the sound is wanted turns the switch off, with its last error line as
// the reason.
TEST_F(PlayerFallbackTest, AnAudioClientThatDiesWhileWantedTurnsTheSwitchOffAndSaysWhy) {
    qunsetenv("STANDIN_PLAYER_EXIT");
    startSimulator();
    launch();
    auto* audioSwitch = control<QCheckBox>("audioSwitch");
    auto* audioStatus = control<QLabel>("audioStatus");
    audioSwitch->click();
    typePairing();
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return started(QStringLiteral("audio")).size() == 1; }));
    // "audio." is six characters long, so a record named audio.4711 gives the pid 4711.
    const pid_t client = QDir(runs).entryList({QStringLiteral("audio.*")}).front().mid(6).toInt();
    // toInt() returns 0 for anything that is not a number, and kill() with pid 0 would signal the
    // test's own process group.
    ASSERT_GT(client, 0);
    // Once it has said its line.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return QFileInfo::exists(runs + QStringLiteral("/said.%1").arg(client)); }));
    // SIGKILL cannot be trapped, so the script has no chance to exit with 0 and its end looks like
    // a crash.
    ASSERT_EQ(::kill(client, SIGKILL), 0);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return audioStatus->text() == QStringLiteral("眼镜音频暂不可用"); }, 10s));
    EXPECT_EQ(audioStatus->toolTip(), QStringLiteral("audio device opened"))
        << audioStatus->toolTip().toStdString();
    EXPECT_FALSE(audioSwitch->isChecked());
    // The session goes on without it.
    EXPECT_TRUE(app->hasSession());
}
