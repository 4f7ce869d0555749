// The session controller alone, without a window: what it reports through its handlers as a
// session goes through its stages against the simulated phone bridge and glasses.
#include "app/SessionController.h"
#include "SessionFixture.h"

namespace {

const QString userEnded = QStringLiteral("投屏已结束，可以换一台设备连接。");
const QString none = QStringLiteral("(pairing)");

} // namespace

class SessionControllerTest : public SessionFixture {
protected:
    void TearDown() override {
        if (controller) {
            bool replied = false;
            controller->prepareToQuit([&] { replied = true; });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return replied; }, 20s));
            controller.reset();
        }
        SessionFixture::TearDown();
    }

    void create() {
        network = std::make_unique<SerialQueue>("com.qorvi.vistrel.network");
        controller = std::make_unique<SessionController>(
            *network,
            SessionController::Handlers{
                .status = [this](const QString& text,
                                 std::optional<ProjectionStatusBadge::Tone>) { statuses << text; },
                .stage =
                    [this](const std::optional<QString>& heading) {
                        stages << heading.value_or(none);
                    },
                .pairingControlsEnabled = [this](bool on) { controlsEnabled = on; },
                .stopShown = [this](bool shown) { stopShown = shown; },
                .previewButtonShown = [this](bool shown) { previewButtonShown = shown; },
                .bringToFront = [] {},
                .attemptStarting = [this](const QString& address) { attempts << address; },
                .fullscreenShown = [](bool) {},
                .audioShown = [this](bool on) { audioShown = on; },
                .audioStatus = [this](const QString& text,
                                      const std::optional<QString>&) { audioStatus = text; },
                .placePreview = [](QWidget&) {}});
    }

    std::unique_ptr<SessionController> controller;
    QStringList statuses;
    QStringList stages;
    QStringList attempts;
    bool controlsEnabled = true;
    bool stopShown = false;
    bool previewButtonShown = false;
    bool audioShown = false;
    QString audioStatus;
};

// Without a server file nothing can show the screen, so the session stays in the main window's
// stages: connecting, showing (with the reopen button), reconnecting after a cut, and back. The
// user's end, asked for twice, ends it once.
TEST_F(SessionControllerTest, AReconnectedSessionGoesThroughEveryStageAndEndsOnce) {
    qunsetenv("SCRCPY_SERVER_PATH");
    startSimulator();
    create();
    // Sound wanted before the glasses are online waits for them.
    controller->changeReceiverAudio(true);
    EXPECT_TRUE(audioShown);
    EXPECT_EQ(audioStatus, QStringLiteral("连接后开始播放"));

    controller->startPairing(Pairing{{simulator->address()}, simulator->pairingCode()}, false);
    EXPECT_TRUE(controller->hasSession());
    EXPECT_FALSE(controlsEnabled);
    EXPECT_TRUE(stopShown);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return previewButtonShown; }))
        << statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(controller->isOnline());
    // Online and without a preview, the sound client is looked for; there is none here, so the
    // switch goes off and says why.
    EXPECT_EQ(audioStatus, QStringLiteral("缺少音频播放器 scrcpy"));
    EXPECT_FALSE(audioShown);

    simulator->cutTunnels();
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return stages.contains(QStringLiteral("正在恢复投屏"));
    })) << statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(stopShown);
    EXPECT_FALSE(controlsEnabled);
    EXPECT_FALSE(previewButtonShown);
    EXPECT_TRUE(statuses.contains(QStringLiteral("投屏中断，正在重连（1/4）…")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return previewButtonShown; }))
        << statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(attempts, QStringList(2, simulator->address()));

    controller->endSession();
    controller->endSession();
    EXPECT_EQ(statuses.last(), QStringLiteral("正在结束投屏…"));
    EXPECT_FALSE(stopShown);
    // Until the end is done the pairing controls stay off and the heading stays.
    EXPECT_FALSE(controlsEnabled);
    EXPECT_EQ(stages.last(), QStringLiteral("眼镜屏幕"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return statuses.last() == userEnded; }));
    EXPECT_TRUE(controlsEnabled);
    EXPECT_FALSE(controller->hasSession());
    EXPECT_EQ(stages, (QStringList{QStringLiteral("正在连接眼镜"), QStringLiteral("眼镜屏幕"), none,
                                   QStringLiteral("正在恢复投屏"), QStringLiteral("正在连接眼镜"),
                                   QStringLiteral("眼镜屏幕"), none}));
    EXPECT_EQ(statuses.count(QStringLiteral("正在结束投屏…")), 1);
    EXPECT_EQ(statuses.count(userEnded), 1);
}
