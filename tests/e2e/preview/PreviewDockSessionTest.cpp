// The preview window's dock end to end, as a screen-reader user drives it: the built app paired
// with the built simulator on this process's own X display, its buttons found by their
// accessible names and pressed through the accessibility tree (AT-SPI on a private session
// bus), keys typed with xdotool. Screenshots of what the user sees land in build/screenshots.
#include "platform/Settings.h"
#include "services/ProjectionLanguage.h"
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"
#include "support/XWindows.h"

#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

using XWindows::xdotool;

class PreviewDockSessionTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") ||
            QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        }
        // The app reads the same settings: it speaks the language chosen here.
        Settings::setText(QStringLiteral("ProjectionLanguage"), QString::fromLatin1(GetParam()));
        ASSERT_TRUE(simulator.start(TestSupport::scratchFolder() + QStringLiteral("/sim")));
        app.environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        app.pairWith(simulator.pairingImage());
        ASSERT_TRUE(app.startDriven());
        ASSERT_TRUE(app.previewShows(
            {QStringLiteral(" first_frame "), QStringLiteral(" control_ready")}, 60s))
            << app.previewLog().toStdString() << said().toStdString();
        ASSERT_TRUE(findPreviewWindow());
    }

    void TearDown() override {
        if (app.running()) {
            EXPECT_TRUE(app.release()) << said().toStdString();
        }
    }

    // Sends a driver command and waits for its answer line (or the driver's "missing").
    QString ask(const QString& verb, const QString& source) {
        return app.ask(verb, localized(source));
    }
    const QString& said() const { return app.said(); }
    bool press(const QString& source) {
        return ask(QStringLiteral("press"), source) ==
               QStringLiteral("pressed ") + localized(source);
    }
    bool shows(const QString& source) {
        return ask(QStringLiteral("expect"), source) ==
               QStringLiteral("found ") + localized(source);
    }
    bool enabled(const QString& source) {
        return ask(QStringLiteral("state"), source).endsWith(QStringLiteral(" enabled"));
    }

    bool findPreviewWindow() {
        // The system adds the product's name after the window's own title.
        window = XWindows::await({VistrelProcess::previewTitles().first() +
                                  localized(QStringLiteral("Qorvi Tavik 无线投屏"))},
                                 20s);
        return !window.isEmpty();
    }
    QRect geometry() const { return XWindows::geometry(window); }
    // The minimum width the window asks the window manager for.
    int minimumWidth() const {
        const QString hints =
            TestSupport::run(QStringLiteral("xprop"),
                             {QStringLiteral("-id"), window, QStringLiteral("WM_NORMAL_HINTS")});
        const auto match =
            QRegularExpression(QStringLiteral("minimum size: (\\d+) by")).match(hints);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    // Resizes the window and waits until it has that size.
    bool resize(int width, int height) {
        xdotool({QStringLiteral("windowsize"), window, QString::number(width),
                 QString::number(height)});
        return TestSupport::waitUntil([&] { return geometry().size() == QSize(width, height); },
                                      10s);
    }
    // What the user sees of the window, kept for the reviewer: taken once the window has shown
    // two new pictures since the call (the simulated glasses' clock and frame counter change),
    // so that what the call waited for is laid out and drawn.
    void screenshot(const QString& name) {
        const QRect rect = geometry();
        const auto grab = [&] {
            return QGuiApplication::primaryScreen()
                ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
                .toImage();
        };
        QImage image = grab();
        for (int shown = 0; shown < 2; ++shown) {
            const QImage before = image;
            // Read about as often as pictures come, not on every event.
            QElapsedTimer sinceGrab;
            sinceGrab.start();
            EXPECT_TRUE(TestSupport::waitUntil(
                [&] {
                    if (sinceGrab.elapsed() < 30) {
                        return false;
                    }
                    sinceGrab.restart();
                    image = grab();
                    return image != before;
                },
                20s))
                << "the window showed no new picture for " << name.toStdString();
        }
        QDir().mkpath(QStringLiteral(VISTREL_SCREENSHOTS));
        const QString path = QStringLiteral(VISTREL_SCREENSHOTS "/preview-%1-%2.png")
                                 .arg(name, QString::fromLatin1(GetParam()));
        EXPECT_TRUE(image.save(path)) << path.toStdString() << " of " << rect.width() << "x"
                                      << rect.height() << " window " << window.toStdString();
        EXPECT_EQ(image.size(), rect.size());
    }
    int controlKeys() const {
        int count = 0;
        for (const QString& line : simulator.events().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            count += object.value(QStringLiteral("event")).toString() == "control_key" ? 1 : 0;
        }
        return count;
    }
    void key(const QString& name) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), name});
    }

    QString window;
    SimulatorProcess simulator;
    VistrelProcess app;
};

} // namespace

TEST_P(PreviewDockSessionTest, EveryDockButtonDoesWhatItSaysThroughTheAccessibilityTree) {
    // Both views are offered once the glasses show a picture.
    EXPECT_TRUE(enabled(QStringLiteral("第三人称视角")));
    EXPECT_TRUE(enabled(QStringLiteral("操作指南")));

    // A screenshot is a PNG, a recording an MP4, in the user's folders.
    const auto saved = [](QStandardPaths::StandardLocation location, const char* suffix) {
        const QDir folder(QStandardPaths::writableLocation(location) +
                          QStringLiteral("/Qorvi眼镜"));
        for (const QFileInfo& file : folder.entryInfoList(QDir::Files)) {
            if (file.fileName().endsWith(QLatin1String(suffix)) && file.size() > 0) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(press(QStringLiteral("截图")));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return saved(QStandardPaths::PicturesLocation, ".png"); }, 30s));
    // The notice names the file.
    EXPECT_TRUE(shows(QStringLiteral("截图已保存 · ") +
                      QDir(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                           QStringLiteral("/Qorvi眼镜"))
                          .entryList(QDir::Files)
                          .value(0)));
    ASSERT_TRUE(press(QStringLiteral("录制")));
    ASSERT_TRUE(shows(QStringLiteral("停止录制")));
    EXPECT_TRUE(shows(QStringLiteral("录制时长")));
    screenshot(QStringLiteral("recording"));
    ASSERT_TRUE(press(QStringLiteral("停止录制")));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return saved(QStandardPaths::MoviesLocation, ".mp4") && shows(QStringLiteral("录制"));
        },
        60s));
    EXPECT_TRUE(enabled(QStringLiteral("在访达中显示最近的截图或录制")));

    // First person: the status line follows the glasses' camera, and back.
    EXPECT_TRUE(shows(QStringLiteral("眼镜画面 · 投屏中")));
    ASSERT_TRUE(enabled(QStringLiteral("第一人称视角")));
    ASSERT_TRUE(press(QStringLiteral("第一人称视角")));
    EXPECT_TRUE(shows(QStringLiteral("第一人称视角 · 眼镜相机"))) << app.previewLog().toStdString();
    screenshot(QStringLiteral("first-person"));
    ASSERT_TRUE(press(QStringLiteral("第一人称视角")));
    EXPECT_TRUE(shows(QStringLiteral("眼镜画面 · 投屏中")));

    ASSERT_TRUE(resize(720, 650));
    screenshot(QStringLiteral("720x650"));
    // Asked for 480, a window manager keeps it at the minimum width it states: at least 620 and
    // as wide as the dock's two rows. There is none on this display, so the test does that.
    const int narrowest = std::max(480, minimumWidth());
    EXPECT_GE(narrowest, 620);
    ASSERT_TRUE(resize(narrowest, 650));
    screenshot(QStringLiteral("narrowest"));
    ASSERT_TRUE(resize(720, 650));

    ASSERT_TRUE(press(QStringLiteral("全屏")));
    ASSERT_TRUE(shows(QStringLiteral("退出全屏")));
    // With no window manager on this display, the test gives the window the screen, as one
    // would for a window that asked for full screen.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    xdotool({QStringLiteral("windowmove"), window, QStringLiteral("0"), QStringLiteral("0")});
    ASSERT_TRUE(resize(screen.width(), screen.height()));
    screenshot(QStringLiteral("fullscreen"));
    ASSERT_TRUE(press(QStringLiteral("退出全屏")));
    ASSERT_TRUE(shows(QStringLiteral("全屏")));

    // The guide: each lesson moves on once its key has reached the glasses.
    ASSERT_TRUE(press(QStringLiteral("操作指南")));
    ASSERT_TRUE(shows(QStringLiteral("第 1 步，共 4 步")));
    ASSERT_TRUE(shows(QStringLiteral("左右选择")));
    screenshot(QStringLiteral("guide"));
    key(QStringLiteral("Right"));
    ASSERT_TRUE(shows(QStringLiteral("第 2 步，共 4 步"))) << said().toStdString();
    // Esc at the confirm lesson goes back on the glasses and leaves the lesson where it is.
    const int before = controlKeys();
    key(QStringLiteral("Escape"));
    // Whether a key earns the next step is decided as the key is handled, and a step it earns is
    // posted to the window as the key is written: once the glasses have the key, it would show.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controlKeys() > before; }, 20s));
    EXPECT_TRUE(shows(QStringLiteral("第 2 步，共 4 步")));
    key(QStringLiteral("Return"));
    EXPECT_TRUE(shows(QStringLiteral("第 3 步，共 4 步"))) << said().toStdString();
    ASSERT_TRUE(press(QStringLiteral("退出向导")));

    ASSERT_TRUE(press(QStringLiteral("结束投屏")));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return said().contains(QStringLiteral("name: ") +
                                   localized(QStringLiteral("投屏已结束，可以换一台设备连接。")));
        },
        30s))
        << said().toStdString();
    EXPECT_TRUE(app.previewLog().contains(QStringLiteral(" stop input_frames=")));
}

// Drags files from a window of this process, by X drag and drop as from a file manager: the
// pointer is driven by xdotool from another thread while the drag runs this thread's event loop.
// It lives until the target has taken the drop's data, which it asks this process for after the
// drop: the drag and its data must still be there.
class FileDragSource : public QWidget {
public:
    FileDragSource() {
        setWindowTitle(QStringLiteral("drag source"));
        setGeometry(10, 10, 60, 60);
    }

    // Drags `path` onto `target` (screen pixels) and drops it there: whether it was taken.
    bool drag(const QString& path, QPoint target) {
        show();
        if (!TestSupport::waitUntil([&] { return windowHandle() && windowHandle()->isExposed(); },
                                    10s)) {
            return false;
        }
        this->path = path;
        const QPoint start = geometry().center();
        std::thread pointer([this, start, target] {
            const auto move = [](QPoint at) {
                xdotool({QStringLiteral("mousemove"), QString::number(at.x()),
                         QString::number(at.y())});
            };
            move(start);
            xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
            TestSupport::waitUntil([&] { return dragging.load(); }, 10s);
            for (int step = 1; step <= 10; ++step) {
                move(start + (target - start) * step / 10);
            }
            // The target answers each position; a few more moves there let its answer arrive.
            for (int nudge = 0; nudge < 4; ++nudge) {
                move(target + QPoint(nudge % 2, 0));
            }
            xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        });
        // The press starts the drag, whose own loop runs inside this wait until the drop.
        const bool finished = TestSupport::waitUntil([&] { return done; }, 30s);
        pointer.join();
        return finished && taken == Qt::CopyAction;
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(path)});
        drag->setMimeData(data);
        dragging = true;
        taken = drag->exec(Qt::CopyAction);
        done = true;
    }

private:
    QString path;
    std::atomic<bool> dragging = false;
    bool done = false;
    Qt::DropAction taken = Qt::IgnoreAction;
};

TEST_P(PreviewDockSessionTest, TheStatisticsLineTheShortcutsAndADroppedFileThroughTheWindow) {
    // Ctrl+I shows the line; its figures change, so it is found by its form.
    const QString form = QRegularExpression::escape(
        localized(QStringLiteral("%1 帧/秒 · 延迟 %2 毫秒 · 丢帧 %3").arg("111", "222", "333")));
    const QString pattern = QStringLiteral("^") +
                            QString(form)
                                .replace(QStringLiteral("111"), QStringLiteral("([1-9][0-9]*)"))
                                .replace(QStringLiteral("222"), QStringLiteral("([0-9]+)"))
                                .replace(QStringLiteral("333"), QStringLiteral("([0-9]+)")) +
                            QStringLiteral("$");
    key(QStringLiteral("ctrl+i"));
    const QString line = ask(QStringLiteral("like"), pattern);
    const auto figures = QRegularExpression(pattern).match(line.section(QStringLiteral(" = "), 1));
    ASSERT_TRUE(figures.hasMatch()) << line.toStdString() << said().toStdString();
    // The simulated glasses send tens of frames a second, each drawn within a few hundred ms.
    EXPECT_GE(figures.captured(1).toInt(), 5);
    EXPECT_LT(figures.captured(2).toInt(), 1000);
    screenshot(QStringLiteral("statistics"));
    key(QStringLiteral("ctrl+i"));
    EXPECT_EQ(ask(QStringLiteral("gone"), line.section(QStringLiteral(" = "), 1)).left(4),
              QStringLiteral("gone"));

    // The shortcuts open from the window and list what the keys do.
    ASSERT_TRUE(press(QStringLiteral("快捷键")));
    EXPECT_TRUE(shows(QStringLiteral("显示或隐藏帧率和延迟")));
    EXPECT_TRUE(shows(QStringLiteral("把电脑剪贴板里的文字粘贴到眼镜上")));
    screenshot(QStringLiteral("shortcuts"));
    ASSERT_TRUE(press(QStringLiteral("关闭")));
    ASSERT_TRUE(ask(QStringLiteral("gone"), localized(QStringLiteral("显示或隐藏帧率和延迟")))
                    .startsWith(QStringLiteral("gone")));

    // A file dropped on the picture lands in the glasses' Download folder under its own name.
    const QString name = QStringLiteral("notes for the glasses.txt");
    const QString path = TestSupport::scratchFolder() + QLatin1Char('/') + name;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(200'000, 'v'));
    file.close();
    FileDragSource source;
    ASSERT_TRUE(source.drag(path, geometry().center())) << said().toStdString();
    EXPECT_TRUE(shows(QStringLiteral("已传送到 Download · ") + name)) << said().toStdString();
    const QString landed = simulator.folder() + QStringLiteral("/sandbox/sdcard-download/") + name;
    EXPECT_EQ(QFileInfo(landed).size(), 200'000);
}

INSTANTIATE_TEST_SUITE_P(Language, PreviewDockSessionTest, testing::Values("zh", "en"),
                         [](const auto& info) { return std::string(info.param); });
