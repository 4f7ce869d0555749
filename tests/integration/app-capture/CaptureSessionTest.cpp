// Screenshots and recordings of a live session with the simulated glasses, taken through the
// preview window's shortcuts, and the files they leave in Pictures and Movies.
#include "FullDisk.h"
#include "MediaProbe.h"
#include "integration/app/SessionFixture.h"
#include "preview/PreviewWindow.h"
#include "scrcpy/AudioTone.h"
#include "scrcpy/GlassesHud.h"
#include "services/ProjectionLanguage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QShortcut>
#include <QStandardPaths>
#include <QTest>
#include <unistd.h>

namespace {

// Returns the first preview window that is visible, or null while there is none, so it can be
// polled during start-up.
PreviewWindow* previewWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<PreviewWindow*>(widget); window && window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

QString folder(QStandardPaths::StandardLocation location) {
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Qorvi眼镜");
}

// Full paths sorted by name. A folder that does not exist yet gives an empty list, so tests can
// poll before the first file is saved.
QStringList files(QStandardPaths::StandardLocation location) {
    QStringList names = QDir(folder(location)).entryList(QDir::Files, QDir::Name);
    for (QString& name : names) {
        name = folder(location) + QLatin1Char('/') + name;
    }
    return names;
}

// The mean green level inside `rect` of `image`.
double meanGreen(const QImage& image, const QRect& rect) {
    double sum = 0;
    // QRect's bottom and right are inclusive, hence <=. A 10 by 10 rect at the origin covers 0 to
    // 9 both ways, 100 pixels, matching the divisor. The rect must be non-empty and lie inside the
    // image.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            sum += qGreen(image.pixel(x, y));
        }
    }
    return sum / (rect.width() * rect.height());
}

double number(const QJsonObject& object, const char* key) {
    // The probe gives figures such as the duration as JSON strings, so they are read as text
    // first. A missing key gives 0, which fails the lower bounds in the tests. The picture width
    // is a real JSON number and is read directly.
    return object.value(QLatin1String(key)).toString().toDouble();
}

} // namespace

// Runs the session with its preview window and drives that window by object names. The window
// pointer is set by project() and belongs to the app, so helpers that use it are valid only
// between project() and the end of the projection.
class CaptureSessionTest : public SessionFixture {
protected:
    void SetUp() override {
        setUpWithPreview();
        // Files left by an earlier test would break the exact counts and the picking of the first
        // file by index.
        QDir(folder(QStandardPaths::PicturesLocation)).removeRecursively();
        QDir(folder(QStandardPaths::MoviesLocation)).removeRecursively();
    }

    void TearDown() override {
        // The session is taken down first, so that the app is no longer using the folder when it
        // is unmounted. An open file would keep the mount busy.
        SessionFixture::TearDown();
        if (!readOnly.isEmpty()) {
            QProcess::execute(QStringLiteral("umount"), {readOnly});
        }
    }

    // Online with the glasses' first picture on screen.
    void project(GlassesSimulator::Options options = {}) {
        startSimulator(std::move(options));
        launch();
        typePairing();
        // The screenshot button becoming enabled is the sign that a picture is there. Window and
        // button are looked up again on each poll because neither exists at first.
        ASSERT_TRUE(TestSupport::waitUntil(
            [] {
                auto* window = previewWindow();
                auto* shot =
                    window ? window->findChild<QAbstractButton*>(QStringLiteral("screenshotButton"))
                           : nullptr;
                return shot && shot->isEnabled();
            },
            30s));
        window = previewWindow();
    }

    QAbstractButton* action(const char* name) const {
        // Gives null for an unknown name, and callers use the result unchecked, so the names here
        // must match the object names in the preview window.
        return window->findChild<QAbstractButton*>(QLatin1String(name));
    }
    QString notice() const {
        return window->findChild<QLabel*>(QStringLiteral("previewNotice"))->text();
    }
    QLabel* badge() const { return window->findChild<QLabel*>(QStringLiteral("recordBadge")); }
    bool waitForNotice(const QString& text, std::chrono::milliseconds timeout = 30s) const {
        return TestSupport::waitUntil([&] { return notice() == text; }, timeout);
    }
    // The shortcut's action (the keyboard itself is the end-to-end test's: other tests' windows
    // on the shared display may take this one's focus).
    void shortcut(Qt::Key key) const {
        for (QShortcut* candidate : window->findChildren<QShortcut*>()) {
            // Key_S stands for Ctrl+Shift+S. The signal is emitted directly, so directly connected
            // slots have run by the time this returns; tests rely on that when they check a notice
            // right after it.
            if (candidate->key() == QKeySequence(Qt::SHIFT | Qt::CTRL | key)) {
                emit candidate->activated();
                return;
            }
        }
        ADD_FAILURE() << "no action for the shortcut";
    }

    QString readOnly;
    PreviewWindow* window = nullptr;
};

TEST_F(CaptureSessionTest, ScreenshotsArePngsOfTheHudAtTheExportSizeAndNeverOverwrite) {
    project();
    // Two shots back to back, one by shortcut and one by button. They may fall into the same
    // moment, so two files at the end prove that the second took another name instead of replacing
    // the first.
    shortcut(Qt::Key_S);
    action("screenshotButton")->click();
    // The names are taken at once, the pictures written after.
    ASSERT_TRUE(TestSupport::waitUntil(
        [] {
            const QStringList shots = files(QStandardPaths::PicturesLocation);
            // A file can be listed before its picture is fully written, so the wait also requires
            // each one to load.
            return shots.size() == 2 && std::all_of(shots.begin(), shots.end(), [](auto& path) {
                       return !QImage(path).isNull();
                   });
        },
        20s));
    const QStringList shots = files(QStandardPaths::PicturesLocation);
    // The notice names the file saved last.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return notice() == QStringLiteral("截图已保存 · ") + QFileInfo(shots[0]).fileName() ||
                   notice() == QStringLiteral("截图已保存 · ") + QFileInfo(shots[1]).fileName();
        },
        20s))
        << notice().toStdString();
    for (const QString& path : shots) {
        EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("Tavik-Screen-2")));
        EXPECT_TRUE(path.endsWith(QStringLiteral(".png")));
        QImage shot(path);
        // Fatal, because the comparison below reads pixels at positions worked out for 480 by 640.
        ASSERT_EQ(shot.size(), QSize(480, 640)) << path.toStdString();
        // The simulator's own drawing of its screen at that moment, item by item.
        QImage drawn(480, 640, QImage::Format_RGB32);
        GlassesHud().paint(drawn, 0);
        for (int item = 0; item < GlassesHud::itemCount; ++item) {
            // Each item is shrunk by 4 pixels on every side, so 100 by 40 becomes 92 by 32. Edges
            // softened by video coding or scaling then stay out of the mean, and the tolerance of
            // 30 out of 255 takes up the remaining colour error.
            const QRect rect = GlassesHud::itemRect(item, {480, 640}).adjusted(4, 4, -4, -4);
            EXPECT_NEAR(meanGreen(shot, rect), meanGreen(drawn, rect), 30) << item;
        }
    }
    EXPECT_TRUE(action("revealButton")->isEnabled());
    const QString tip = action("revealButton")->toolTip();
    // Shown in the platform's words ("在文件管理器中显示 …" on Linux).
    EXPECT_TRUE(tip ==
                    localized(QStringLiteral("在访达中显示 ") + QFileInfo(shots[0]).fileName()) ||
                tip == localized(QStringLiteral("在访达中显示 ") + QFileInfo(shots[1]).fileName()))
        << tip.toStdString();
}

// With the glasses' tone (silent: at level 0) the file holds it, and the notice says whether
// sound was heard.
class CaptureSoundTest : public CaptureSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureSoundTest, RecordingWaitsForSoundThenSavesFiveSecondsOfTheStream) {
    const bool audible = GetParam();
    GlassesSimulator::Options options;
    // Level 0 still sends sound packets, merely silent ones. The recording therefore begins in
    // both runs, and only the final notice differs.
    options.scrcpy.audio.level = audible ? AudioTone::defaultLevel : 0.0;
    // Full-colour glasses: their screen is recorded as it comes, not recoloured.
    options.deviceName = QStringLiteral("Tavik Color");
    project(options);
    shortcut(Qt::Key_R);
    // Checked without waiting: the request must show at once, and until the first sound arrives
    // the button offers to cancel rather than to stop.
    EXPECT_EQ(action("recordButton")->text(), QStringLiteral("取消录制"));
    EXPECT_EQ(notice(), QStringLiteral("正在接收眼镜声音…"));
    // The first packet of the glasses' sound begins the recording.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return badge()->isVisible(); }, 10s));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(action("recordButton")->text(), QStringLiteral("停止录制"));
    // Text comparison works because the digits are zero-padded: "00:06" sorts after "00:05", so a
    // poll that misses the exact second still ends the wait.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return badge()->text() >= QStringLiteral("●  00:05"); }, 20s))
        << badge()->text().toStdString() << " / " << notice().toStdString();
    // Taken before the stop is requested, so the time spent saving does not count towards the
    // expected length.
    const double recorded =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    shortcut(Qt::Key_R);
    EXPECT_EQ(notice(), QStringLiteral("正在保存 MP4…"));
    EXPECT_EQ(action("recordButton")->text(), QStringLiteral("正在保存…"));
    // Disabled while saving, so another press cannot start or stop anything until the file is
    // finished.
    EXPECT_FALSE(action("recordButton")->isEnabled());
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return notice().startsWith(QStringLiteral("录制已保存")); }, 30s));
    const QStringList movies = files(QStandardPaths::MoviesLocation);
    ASSERT_EQ(movies.size(), 1);
    EXPECT_EQ(notice(), (audible ? QStringLiteral("录制已保存 · ")
                                 : QStringLiteral("录制已保存 · 未检测到眼镜声音 · ")) +
                            QFileInfo(movies[0]).fileName());
    EXPECT_EQ(action("recordButton")->text(), QStringLiteral("录制"));
    EXPECT_TRUE(action("recordButton")->isEnabled());

    EXPECT_TRUE(movies[0].endsWith(QStringLiteral(".mp4")));
    const QJsonObject probe = MediaProbe::probe(movies[0]);
    const QJsonObject video = MediaProbe::stream(probe, QStringLiteral("video"));
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 480);
    EXPECT_EQ(
        MediaProbe::stream(probe, QStringLiteral("audio")).value(QStringLiteral("codec_name")),
        QStringLiteral("aac"));
    const double duration = number(probe.value(QStringLiteral("format")).toObject(), "duration");
    // The clock starts when a poll first sees the badge, slightly after the recording began, and
    // stops just before the request. The 0.3 s covers that and the length of a picture or sound
    // packet.
    EXPECT_NEAR(duration, recorded, 0.3);
    // A picture every 32 ms at most is taken; those the software renderer of a busy machine
    // cannot keep up with are dropped (and counted in the log), never queued. How many a loaded
    // machine keeps is the recording benchmark's figure; here the pictures only have to keep
    // coming for the whole recording.
    const double pictures = number(video, "nb_read_packets");
    // One picture per 32 ms is 31.25 a second, so five seconds hold about 156. The bound of 31.5
    // leaves a little room for rounding at the ends.
    EXPECT_LE(pictures / duration, 31.5);
    EXPECT_GE(pictures / duration, 2) << "pictures=" << pictures << " duration=" << duration;
    QFile logFile(previewLog);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    // The dot does not match a line break, so the three counts come from one and the same log
    // line: written, dropped and plain pictures.
    static const QRegularExpression stop(QStringLiteral(
        "recording stop written=(\\d+) dropped_pictures=(\\d+) .*plain_pictures=(\\d+)"));
    const QString log = QString::fromUtf8(logFile.readAll());
    const auto counts = stop.match(log);
    ASSERT_TRUE(counts.hasMatch());
    // Counted when the stop was asked for; the two pictures still in flight follow.
    EXPECT_GE(pictures, counts.captured(1).toDouble());
    EXPECT_LE(pictures, counts.captured(1).toDouble() + 2);
    // The screen view's pictures are the glasses' frames themselves: none was rendered.
    EXPECT_EQ(counts.captured(3), counts.captured(1));
    EXPECT_TRUE(log.contains(QStringLiteral(" recording pictures=plain\n")));
    EXPECT_FALSE(log.contains(QStringLiteral(" recording pictures=composed")));
    if (audible) {
        // The glasses' 440 Hz on the left came through the whole path into the file.
        EXPECT_GT(MediaProbe::toneShare(MediaProbe::decodeAudio(movies[0]), 0, AudioTone::leftHz),
                  0.5);
    }
}

// The generator turns the parameter into a readable suffix, so the runs end in "/audible" and
// "/silent" instead of an index.
INSTANTIATE_TEST_SUITE_P(Tones, CaptureSoundTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "audible" : "silent"; });

TEST_F(CaptureSessionTest, AnUnwritableMoviesFolderFailsTheRecordingAndLeavesNoFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a read-only mount needs root (root writes through permissions)";
    }
    // Remembered in the member so that TearDown unmounts it, even when an assertion ends the test
    // early.
    readOnly = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // A mount needs an existing directory to cover. The app's own subfolder would have to be
    // created inside it, which the read-only file system refuses.
    QDir().mkpath(readOnly);
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("ro,size=64k"), QStringLiteral("tmpfs"), readOnly}),
        0);
    project();
    shortcut(Qt::Key_R);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return notice().startsWith(QStringLiteral("录制失败 · ")); }, 10s))
        << notice().toStdString();
    EXPECT_EQ(action("recordButton")->text(), QStringLiteral("录制"));
    EXPECT_FALSE(badge()->isVisible());
    // Directories are listed as well as files, so not even an empty subfolder may be left behind.
    EXPECT_TRUE(QDir(readOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(CaptureSessionTest, EndingTheProjectionWhileRecordingSavesTheFileAndSaysWhere) {
    project();
    shortcut(Qt::Key_R);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return badge()->isVisible(); }, 10s));
    // Waiting for the first full second guarantees material for the minimum duration checked at
    // the end.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return badge()->text() == QStringLiteral("●  00:01"); }, 10s));
    // Quitting runs the same teardown as ending, and waits for it.
    bool replied = false;
    // The callback writes to a local variable by reference, so the test must not go on until it
    // has run; the wait below sees to that.
    app->prepareToQuit([&] { replied = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return replied; }, 30s));
    const QStringList movies = files(QStandardPaths::MoviesLocation);
    ASSERT_EQ(movies.size(), 1);
    // The save is over by the time the quit is answered, so one second is enough for the text to
    // show.
    EXPECT_TRUE(waitForStatus(
        QStringLiteral("录制已保存 · 影片 / Qorvi眼镜 / ") + QFileInfo(movies[0]).fileName(), 1s))
        << texts().join(QLatin1Char('|')).toStdString();
    // The app is destroyed before the file is probed, so nothing can still be holding or writing
    // it.
    app.reset();
    const QJsonObject probe = MediaProbe::probe(movies[0]);
    EXPECT_GE(number(probe.value(QStringLiteral("format")).toObject(), "duration"), 1.0);
}

TEST_F(CaptureSessionTest, ARecordingCutShortByALostConnectionIsSavedAndSaysSo) {
    project();
    shortcut(Qt::Key_R);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return badge()->isVisible(); }, 10s));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return badge()->text() == QStringLiteral("●  00:01"); }, 10s));
    // Cuts the connection from the glasses' side, with no request to stop. The app has to notice
    // the loss and finish the file itself.
    simulator->cutTunnels();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            // The inner lambda runs only once the count is one, so index 0 is never taken from an
            // empty list.
            return files(QStandardPaths::MoviesLocation).size() == 1 && [&] {
                const QString name = QFileInfo(files(QStandardPaths::MoviesLocation)[0]).fileName();
                return texts().contains(
                    QStringLiteral("投屏中断，录制已提前结束并保存 · 影片 / Qorvi眼镜 / ") + name);
            }();
        },
        30s))
        << texts().join(QLatin1Char('|')).toStdString();
    const QJsonObject probe = MediaProbe::probe(files(QStandardPaths::MoviesLocation)[0]);
    EXPECT_GE(number(probe.value(QStringLiteral("format")).toObject(), "duration"), 1.0);
}

TEST_F(CaptureSessionTest, AScreenshotOnAFullDiskFailsWithTheReasonAndLeavesNoFile) {
    // Outside the prepared environment the test hands over to runInside and returns. The steps
    // below run only where inside() is true.
    if (!FullDisk::inside()) {
        FullDisk::runInside();
        return;
    }
    // Mounted before the session starts, so the app meets the full disk from its first access to
    // Pictures.
    ASSERT_TRUE(
        FullDisk::mountOver(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)));
    project();
    shortcut(Qt::Key_S);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            // Waits for any final notice, success or failure, by excluding the one shown while
            // saving. The comparison below then reports the actual text instead of a timeout.
            return notice().startsWith(QStringLiteral("截图")) &&
                   notice() != QStringLiteral("正在保存截图…");
        },
        20s));
    EXPECT_EQ(notice().toStdString(), "截图失败 · No space left on device");
    EXPECT_TRUE(files(QStandardPaths::PicturesLocation).isEmpty())
        << files(QStandardPaths::PicturesLocation).join(QLatin1Char('|')).toStdString();
    // With no file saved there is nothing to show in the file manager, so the button must stay
    // disabled.
    EXPECT_FALSE(action("revealButton")->isEnabled());
}
