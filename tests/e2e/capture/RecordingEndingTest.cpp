// The built app recording the simulated glasses, ended by a signal or by a full disk: SIGKILL
// leaves a file that plays up to its last fragment, SIGTERM lets the app complete the file before
// it exits, and a full disk ends the recording with its error, leaves no file, and mirroring goes
// on.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"
#include "support/XWindows.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The X window of process `pid` whose title contains `title` (other tests' windows may share the
// display).
QString windowNamed(qint64 pid, const QString& title) {
    for (const XWindows::Window& window : XWindows::list(pid)) {
        if (window.title.contains(title)) {
            return window.id;
        }
    }
    return {};
}

// The last video picture's time in the file, in seconds; -1 when ffprobe cannot read it.
double lastPicture(const QString& path) {
    const QStringList times =
        TestSupport::run(QStringLiteral("ffprobe"),
                         {QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-select_streams"), QStringLiteral("v"),
                          QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                          QStringLiteral("-of"), QStringLiteral("csv=p=0"), path})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return times.isEmpty() ? -1 : times.last().toDouble();
}

// The video pictures in the file.
int pictureCount(const QString& path) {
    return TestSupport::run(QStringLiteral("ffprobe"),
                            {QStringLiteral("-v"), QStringLiteral("error"),
                             QStringLiteral("-select_streams"), QStringLiteral("v"),
                             QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                             QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"),
                             QStringLiteral("csv=p=0"), path})
        .toInt();
}

// The pictures counted by the preview's last telemetry sample; 0 before the first.
int lastSampledFrames(const QString& log) {
    static const QRegularExpression sample(QStringLiteral(" sample input_frames=(\\d+)"));
    int frames = 0;
    for (auto match = sample.globalMatch(log); match.hasNext();) {
        frames = match.next().captured(1).toInt();
    }
    return frames;
}

enum class Ending { sigkill, sigterm, fullDisk };

const char* name(Ending ending) {
    switch (ending) {
    case Ending::sigkill:
        return "sigkill";
    case Ending::sigterm:
        return "sigterm";
    case Ending::fullDisk:
        break;
    }
    return "fullDisk";
}

std::ostream& operator<<(std::ostream& stream, Ending ending) {
    return stream << name(ending);
}

} // namespace

class RecordingEndingTest : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
        scratch =
            TestSupport::scratchFolder() + QStringLiteral("/") + QString::number(int(GetParam()));
        movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) +
                 QStringLiteral("/Qorvi眼镜");
        QDir(movies).removeRecursively();
        QStringList scene;
        if (GetParam() == Ending::fullDisk) {
            if (::geteuid() != 0) {
                GTEST_SKIP() << "mounting a small tmpfs needs root";
            }
            // A 400 kB disk as the recordings' folder; the busy scene's noise fills it in about a
            // second, where a still picture would take minutes.
            ASSERT_TRUE(QDir().mkpath(movies));
            ASSERT_EQ(QProcess::execute(QStringLiteral("mount"),
                                        {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                         QStringLiteral("-o"), QStringLiteral("size=400k"),
                                         QStringLiteral("tmpfs"), movies}),
                      0);
            mounted = true;
            scene << QStringLiteral("--busy");
        }
        ASSERT_TRUE(simulator.start(scratch + QStringLiteral("/sim"), scene));
        app = std::make_unique<VistrelProcess>(scratch);
        app->pairWith(simulator.pairingImage());
        ASSERT_TRUE(app->start());
    }

    void TearDown() override {
        app.reset();
        simulator.stop();
        if (mounted) {
            QProcess::execute(QStringLiteral("umount"), {movies});
        }
    }

    bool mounted = false;
    QString scratch;
    QString movies;
    SimulatorProcess simulator;
    std::unique_ptr<VistrelProcess> app;
};

TEST_P(RecordingEndingTest, LeavesAPlayableFileOrNone) {
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return app->previewLog().contains(QStringLiteral(" first_frame uptime_ms=")); }, 30s))
        << app->previewLog().toStdString();
    QString window;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            return !(window = windowNamed(app->processId(), QStringLiteral("Qorvi Tavik")))
                        .isEmpty();
        },
        10s));
    // Shift+Ctrl+R from the keyboard (XTEST) to the focused preview window. Other tests' windows
    // on the display may take the focus in between: press again until the press arrived.
    bool pressed = false;
    for (int attempt = 0; attempt < 5 && !pressed; ++attempt) {
        TestSupport::run(QStringLiteral("xdotool"),
                         {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                          QStringLiteral("key"), QStringLiteral("shift+ctrl+r")});
        pressed = TestSupport::waitUntil(
            [&] { return app->previewLog().contains(QStringLiteral(" recording wait_for_sound")); },
            3s);
    }
    ASSERT_TRUE(pressed);
    // Without sound the recording begins after its 3 s wait for it.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return app->previewLog().contains(QStringLiteral(" recording start ")); }, 15s))
        << app->previewLog().toStdString();
    if (GetParam() == Ending::fullDisk) {
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                return app->previewLog().contains(
                    QStringLiteral(" notice text=\"录制失败 · No space left on device\""));
            },
            30s))
            << app->previewLog().toStdString();
        EXPECT_TRUE(QDir(movies).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The glasses are still shown: the next telemetry sample counts more pictures.
        const int before = lastSampledFrames(app->previewLog());
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return lastSampledFrames(app->previewLog()) > before; }, 40s))
            << app->previewLog().toStdString();
        app->signal(SIGTERM);
        ASSERT_TRUE(app->process.waitForFinished(20'000));
        EXPECT_EQ(app->process.exitCode(), 0);
        return;
    }
    // The file on disk grows by whole fragments; a loaded machine writes them later, so the
    // signal waits until three seconds of pictures are there.
    QString path;
    double reached = -1;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const QStringList names =
                QDir(movies).entryList({QStringLiteral("*.mp4")}, QDir::Files);
            if (names.size() != 1) {
                return false;
            }
            path = movies + QLatin1Char('/') + names[0];
            reached = lastPicture(path);
            return reached >= 3.0;
        },
        30s))
        << reached;

    app->signal(GetParam() == Ending::sigkill ? SIGKILL : SIGTERM);
    ASSERT_TRUE(app->process.waitForFinished(20'000));
    ASSERT_EQ(QDir(movies).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), 1);
    if (GetParam() == Ending::sigkill) {
        // Everything up to the last whole fragment plays.
        EXPECT_GE(lastPicture(path), reached);
        return;
    }
    EXPECT_EQ(app->process.exitCode(), 0);
    // A quit also writes the fragment in progress: every picture written is in the file.
    static const QRegularExpression stop(QStringLiteral(" recording stop written=(\\d+)"));
    const auto written = stop.match(app->previewLog());
    ASSERT_TRUE(written.hasMatch()) << app->previewLog().toStdString();
    EXPECT_GE(lastPicture(path), reached);
    EXPECT_GE(pictureCount(path), written.captured(1).toInt());
    // A finished file ends with its fragment index, whose last box is 'mfro'.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    file.seek(file.size() - 16);
    EXPECT_TRUE(file.readAll().contains("mfro"));
    EXPECT_TRUE(app->previewLog().contains(QStringLiteral(" recording stop written=")));
}

INSTANTIATE_TEST_SUITE_P(Endings, RecordingEndingTest,
                         ::testing::Values(Ending::sigkill, Ending::sigterm, Ending::fullDisk),
                         [](const auto& info) { return name(info.param); });
