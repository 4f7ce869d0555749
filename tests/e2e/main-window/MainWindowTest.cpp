// The main window as a new user meets it, in both languages: what closes the playback
// preferences, what is reachable at the first window size, what dialogs are called, the one sound
// setting of the main window and the preview's dock, and the question before quitting would end
// a projection or a recording.
#include "MainWindowDriver.h"
#include "scrcpy/AudioTone.h"
#include "support/PulseAudioServer.h"

using namespace std::chrono_literals;

namespace {

const QString soundSwitch = QStringLiteral("在电脑上播放眼镜声音");

// Whether the newest quarter second the sink played reaches `level`, or stays below it.
bool lastQuarterSecond(PulseAudioServer& pulse, bool loud) {
    constexpr qsizetype bytes = 48000 * 4 / 4;
    return TestSupport::waitUntil(
        [&] {
            const QByteArray pcm = pulse.recorded().right(bytes);
            if (pcm.size() < bytes) {
                return false;
            }
            const double peak = PcmMeasure::peak(pcm, 0);
            return loud ? peak > AudioTone::defaultLevel * 0.8 : peak < 0.001;
        },
        20s);
}

} // namespace

class MainWindowTest : public MainWindowDriver {
protected:
    bool waitForFirstFrame() {
        return TestSupport::waitUntil(
            [&] { return previewLog().contains(QStringLiteral(" first_frame ")); }, 60s);
    }
};

TEST_P(MainWindowTest, ThePlaybackPreferencesCloseWithEscapeAndWithTheirCloseControl) {
    startApp();
    const QString window = mainWindow();
    key(window, QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(shows(QStringLiteral("播放偏好")));
    key(window, QStringLiteral("Escape"));
    EXPECT_TRUE(gone(QStringLiteral("播放偏好")));

    key(window, QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(shows(QStringLiteral("播放偏好")));
    ASSERT_TRUE(press(QStringLiteral("关闭播放偏好")));
    EXPECT_TRUE(gone(QStringLiteral("播放偏好")));
    // And they open again as before.
    key(window, QStringLiteral("ctrl+comma"));
    EXPECT_TRUE(shows(QStringLiteral("播放偏好")));
}

TEST_P(MainWindowTest, TheOtherWaysToConnectOpenAboveTheFootAtTheFirstWindowSize) {
    startApp();
    const auto foot = extents(QStringLiteral("关于"));
    ASSERT_TRUE(foot);
    const auto aboveTheFoot = [&](const QString& control) {
        return TestSupport::waitUntil(
            [&] {
                const auto box = extents(control);
                return box && box->height() > 0 && box->bottom() < foot->top();
            },
            10s);
    };
    ASSERT_TRUE(press(QStringLiteral("其他连接方式")));
    EXPECT_TRUE(aboveTheFoot(QStringLiteral("导入投屏码截图…")))
        << extents(QStringLiteral("导入投屏码截图…")).value_or(QRect()).bottom() << " "
        << foot->top();
    ASSERT_TRUE(press(QStringLiteral("手动输入地址和配对码")));
    EXPECT_TRUE(aboveTheFoot(QStringLiteral("手动连接")))
        << extents(QStringLiteral("手动连接")).value_or(QRect()).bottom() << " " << foot->top();
}

TEST_P(MainWindowTest, DialogsCarryTheProductsName) {
    startApp();
    ASSERT_TRUE(press(QStringLiteral("语言")));
    ASSERT_TRUE(shows(QStringLiteral("取消")));
    // The language sheet beside the main window, both under the product's name.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return windows(mainTitle()).size() == 2; }))
        << titles().join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(titles().contains(QStringLiteral("Vistrel")))
        << titles().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(press(QStringLiteral("取消")));
}

TEST_P(MainWindowTest, TheMainWindowsSoundSwitchAndTheDocksAreOneSettingWhileThePreviewIsOpen) {
    // Ends after the app (TearDown), so the app's sound never outlives its server.
    PulseAudioServer pulse;
    QString error;
    ASSERT_TRUE(pulse.start(error)) << error.toStdString();
    startSimulator();
    startApp();
    ASSERT_TRUE(waitForFirstFrame()) << previewLog().toStdString();
    ASSERT_TRUE(pulse.startRecording());
    key(mainWindow(), QStringLiteral("ctrl+comma"));
    ASSERT_TRUE(shows(QStringLiteral("播放偏好")));
    const QString main = mainTitle();
    const QString dock = previewTitle();

    // Switched on in the main window: the dock shows it, the preview plays it.
    ASSERT_TRUE(press(soundSwitch, main));
    EXPECT_TRUE(becomes(soundSwitch, true, dock));
    EXPECT_TRUE(becomes(soundSwitch, true, main));
    EXPECT_TRUE(lastQuarterSecond(pulse, true)) << previewLog().toStdString();

    // Off in the dock: off in the main window too, and quiet.
    ASSERT_TRUE(press(soundSwitch, dock));
    EXPECT_TRUE(becomes(soundSwitch, false, main));
    EXPECT_TRUE(lastQuarterSecond(pulse, false));

    // On in the dock, off again in the main window.
    ASSERT_TRUE(press(soundSwitch, dock));
    EXPECT_TRUE(becomes(soundSwitch, true, main));
    EXPECT_TRUE(lastQuarterSecond(pulse, true));
    ASSERT_TRUE(press(soundSwitch, main));
    EXPECT_TRUE(becomes(soundSwitch, false, dock));
    EXPECT_TRUE(lastQuarterSecond(pulse, false));
    // The preview played all of it: the outside audio client was never started.
    EXPECT_FALSE(statuses().contains(QStringLiteral("缺少音频播放器 scrcpy")));
}

TEST_P(MainWindowTest, ClosingTheMainWindowWhileCastingAsksFirstAndKeepsCastingByDefault) {
    startSimulator();
    startApp();
    ASSERT_TRUE(waitForFirstFrame()) << previewLog().toStdString();
    const QString question = QStringLiteral("正在投屏，要退出吗？");

    ASSERT_TRUE(requestClose(mainWindow()));
    ASSERT_TRUE(shows(question));
    EXPECT_TRUE(isDefault(QStringLiteral("继续投屏")));
    ASSERT_TRUE(press(QStringLiteral("继续投屏")));
    EXPECT_TRUE(gone(question));
    EXPECT_TRUE(shows(QStringLiteral("录制"), previewTitle()));
    EXPECT_TRUE(appRunning());
    EXPECT_FALSE(statuses().contains(QStringLiteral("已断开")));

    ASSERT_TRUE(requestClose(mainWindow()));
    ASSERT_TRUE(shows(question));
    ASSERT_TRUE(press(QStringLiteral("退出")));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !appRunning(); }, 30s));
    EXPECT_EQ(app.process.exitCode(), 0);
    EXPECT_EQ(statuses().value(statuses().size() - 1), QStringLiteral("已断开"));
}

TEST_P(MainWindowTest, QuittingWhileRecordingAsksFirstAndOnlyThen) {
    startSimulator();
    startApp();
    ASSERT_TRUE(waitForFirstFrame()) << previewLog().toStdString();
    const QString question = QStringLiteral("正在录制，要退出吗？");
    const QString dock = previewTitle();
    ASSERT_TRUE(press(QStringLiteral("录制"), dock));
    ASSERT_TRUE(shows(QStringLiteral("停止录制"), dock));

    key(mainWindow(), QStringLiteral("ctrl+q"));
    ASSERT_TRUE(shows(question));
    EXPECT_TRUE(isDefault(QStringLiteral("继续录制")));
    ASSERT_TRUE(press(QStringLiteral("继续录制")));
    EXPECT_TRUE(gone(question));
    EXPECT_TRUE(shows(QStringLiteral("停止录制"), dock));
    EXPECT_TRUE(appRunning());

    // Casting without a recording: Ctrl+Q quits at once.
    ASSERT_TRUE(press(QStringLiteral("停止录制"), dock));
    ASSERT_TRUE(shows(QStringLiteral("录制"), dock));
    key(mainWindow(), QStringLiteral("ctrl+q"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !appRunning(); }, 30s));
    EXPECT_EQ(app.process.exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowTest, testing::Values("zh", "en"));
