// A session that comes online opens the preview, which shows the simulated glasses' screen.
#include "compose/PreviewComposition.h"
#include "integration/app/SessionFixture.h"
#include "preview/PreviewWindow.h"
#include "scrcpy/GlassesHud.h"
#include "support/PulseAudioServer.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWindow>
#include <tuple>

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

PreviewWindow* previewWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<PreviewWindow*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

// The green level at the centre of a launcher item, as the preview window shows it.
int greenAtItem(const QImage& shot, const QRectF& picture, int item) {
    const QSize display(480, 640);
    const QPointF centre = GlassesHud::itemRect(item, display).toRectF().center();
    const QPointF at(picture.x() + centre.x() * picture.width() / display.width(),
                     picture.y() + centre.y() * picture.height() / display.height());
    return qGreen(shot.pixel(at.toPoint()));
}

} // namespace

class PreviewSessionTest : public SessionFixture {
protected:
    void SetUp() override { setUpWithPreview(); }

    bool waitForLog(const QString& fragment, std::chrono::milliseconds timeout = 20s) {
        return TestSupport::waitUntil([&] { return readAll(previewLog).contains(fragment); },
                                      timeout);
    }

    // A screenshot of the preview window and where the glasses' picture lies in it.
    std::pair<QImage, QRectF> shoot() {
        PreviewWindow* window = previewWindow();
        EXPECT_NE(window, nullptr);
        if (!window) {
            return {};
        }
        QWidget* container = nullptr;
        for (QWidget* child : window->findChildren<QWidget*>()) {
            if (QLatin1String(child->metaObject()->className()) ==
                QLatin1String("QWindowContainer")) {
                container = child;
            }
        }
        EXPECT_NE(container, nullptr);
        if (!container) {
            return {};
        }
        const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
        const QRectF area(container->mapTo(window, QPoint(0, 0)), container->size());
        return {shot, PreviewComposition::imageRect(QSizeF(480, 640), area, false)};
    }

    void expectTheHud() {
        // The first frame may still be on its way to the screen: shoot until the selected
        // launcher item shows filled.
        QImage shot;
        QRectF picture;
        TestSupport::waitUntil(
            [&] {
                std::tie(shot, picture) = shoot();
                return !shot.isNull() && greenAtItem(shot, picture, 0) > 120;
            },
            10s);
        ASSERT_FALSE(shot.isNull());
        // The selected launcher item is filled, the others are outlines on black.
        EXPECT_GT(greenAtItem(shot, picture, 0), 120);
        for (int item = 1; item < GlassesHud::itemCount; ++item) {
            EXPECT_LT(greenAtItem(shot, picture, item), 40) << item;
        }
        // Black bands beside the portrait picture.
        EXPECT_LT(
            qGreen(shot.pixel(QPoint(static_cast<int>(picture.left()) / 2, shot.height() / 2))),
            16);
    }

    // Ends after TearDown, so the app's sound output never outlives its sound server.
    PulseAudioServer pulse;
};

TEST_F(PreviewSessionTest, OnlineOpensThePreviewWhichShowsTheGlassesAndCanBeReopened) {
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitForStatus(QStringLiteral("眼镜已连接，正在出画…")))
        << texts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(waitForLog(QStringLiteral("first_frame uptime_ms=")))
        << readAll(previewLog).toStdString();
    const QString log = readAll(previewLog);
    EXPECT_TRUE(log.contains(QStringLiteral(" start target=") + *app->sessionSerial()))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(" screen display mode=singleGreen")))
        << log.toStdString();
    EXPECT_EQ(control<QLabel>("sessionHeading")->text(), QStringLiteral("眼镜屏幕"));
    expectTheHud();
    EXPECT_TRUE(waitForLog(QStringLiteral(" sample "), 20s));

    // Closing the window ends the preview only; the session offers to reopen it.
    previewWindow()->close();
    ASSERT_TRUE(waitForStatus(QStringLiteral("投屏预览已关闭")));
    EXPECT_TRUE(app->hasSession());
    ASSERT_TRUE(shown("previewButton"));
    EXPECT_EQ(control<QAbstractButton>("previewButton")->text(), QStringLiteral("重新打开预览"));
    EXPECT_EQ(previewWindow(), nullptr);

    click("previewButton");
    EXPECT_FALSE(shown("previewButton"));
    ASSERT_TRUE(waitForLog(QStringLiteral("first_frame uptime_ms=")));
    expectTheHud();
}

// The bridge holds the glasses' bytes back for a while after the first frames: the window says the
// picture is paused within 3 s of the last frame, and casting again within 1 s of frames resuming.
TEST_F(PreviewSessionTest, AStalledStreamShowsAsPausedUntilFramesComeAgain) {
    const QString events = TestSupport::scratchFolder() + QStringLiteral("/stall-events.jsonl");
    GlassesSimulator::Options options;
    options.eventsLogPath = events;
    options.faults.pauseStreamAfter = 9000ms;
    options.faults.pauseStreamFor = 5000ms;
    startSimulator(options);
    launch();
    typePairing();
    ASSERT_TRUE(waitForLog(QStringLiteral("first_frame uptime_ms="), 30s))
        << readAll(previewLog).toStdString();
    const QString casting = QStringLiteral("投屏中");
    const QString paused = QStringLiteral("画面已暂停，正在等待眼镜…");
    ASSERT_TRUE(waitForStatus(casting));
    ASSERT_TRUE(waitForStatus(paused, 30s)) << texts().join('|').toStdString();
    const int castingBefore = int(texts().count(casting));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return int(texts().count(casting)) > castingBefore; }, 20s))
        << texts().join('|').toStdString();

    // The hold's start, on the clock the status times use (the simulator runs in this process).
    double pausedAt = -1;
    for (const QString& line : readAll(events).split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QStringLiteral("event")).toString() == QStringLiteral("bridge_pause")) {
            pausedAt = event.value(QStringLiteral("t")).toDouble();
        }
    }
    ASSERT_GT(pausedAt, 0);
    const double resumedAt = pausedAt + 5.0;
    const double shownPaused = timeOf(paused);
    const double shownCasting = timeOf(casting, castingBefore);
    EXPECT_GT(shownPaused, pausedAt);
    EXPECT_LT(shownPaused - pausedAt, 3.0);
    EXPECT_GT(shownCasting, resumedAt - 0.1);
    EXPECT_LT(shownCasting - resumedAt, 1.0);
    EXPECT_TRUE(readAll(previewLog).contains(QStringLiteral("stream_resumed")));
}

TEST_F(PreviewSessionTest, TheAudioSwitchPlaysThroughThePreviewWhileItIsOpen) {
    QString error;
    ASSERT_TRUE(pulse.start(error)) << error.toStdString();
    startSimulator();
    launch();
    typePairing();
    ASSERT_TRUE(waitForLog(QStringLiteral("first_frame uptime_ms=")));
    ASSERT_TRUE(pulse.startRecording());

    click("audioSwitch");
    ASSERT_TRUE(waitForLog(QStringLiteral(" audio_first_packet ")));
    auto* button = previewWindow()->findChild<QAbstractButton*>(QStringLiteral("audioButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isChecked());
    // The preview plays it; the outside audio client is not asked for.
    EXPECT_TRUE(control<QLabel>("audioStatus")->text().isEmpty());
    const qsizetype from = pulse.recorded().size() + 48000 * 4 / 2;
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return pulse.recorded().size() >= from + 48000 * 4; }, 20s));
    const QByteArray pcm = pulse.recorded().mid(from, 48000 * 4);
    EXPECT_NEAR(PcmMeasure::frequency(pcm, 0), AudioTone::leftHz, AudioTone::leftHz * 0.02);
    EXPECT_NEAR(PcmMeasure::peak(pcm, 0), AudioTone::defaultLevel, AudioTone::defaultLevel * 0.05);

    // The preview's own button switches the app's switch off with it.
    button->click();
    EXPECT_FALSE(control<QAbstractButton>("audioSwitch")->isChecked());
    EXPECT_FALSE(button->isChecked());
    EXPECT_TRUE(waitForLog(QStringLiteral(" audio_output_end ")));
}
