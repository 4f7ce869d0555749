// The built app against the built simulator on set-ups of the user's own: a scrcpy server file of
// another release, and a screen scaled to twice its pixels.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The simulator and the app paired with it, the way ./run starts them.
class UsersOwnSetupTest : public testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            TestSupport::signal(app.processId(), SIGTERM);
            EXPECT_TRUE(app.waitForFinished(15'000));
        }
        if (simulator.state() != QProcess::NotRunning) {
            simulator.terminate();
            simulator.waitForFinished(10'000);
        }
    }

    void launch(const QStringList& simulatorArguments, const QString& scaleFactor) {
        // A folder of each launch's own, so that nothing of an earlier one is read.
        const QString scratch =
            TestSupport::scratchFolder() + QStringLiteral("/%1").arg(++launches);
        QDir().mkpath(scratch);
        const QString out = scratch + QStringLiteral("/sim");
        simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        simulator.start(TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim"),
                        QStringList{QStringLiteral("--phone"), TestSupport::randomLoopbackAddress(),
                                    QStringLiteral("--out"), out} +
                            simulatorArguments);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return QFile::exists(out + QStringLiteral("/ready")); }, 20s));
        const QString server = scratch + QStringLiteral("/scrcpy-server");
        QFile serverFile(server);
        ASSERT_TRUE(serverFile.open(QIODevice::WriteOnly));
        serverFile.write("server");
        serverFile.close();
        log = scratch + QStringLiteral("/preview.log");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VISTREL_QA_PAIRING"),
                           out + QStringLiteral("/pairing.png"));
        environment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), log);
        environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), server);
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(TestSupport::binFolder() + QStringLiteral("/vistrel"), {});
        ASSERT_TRUE(app.waitForStarted());
    }

    bool logShows(const QString& line) {
        return TestSupport::waitUntil([&] { return readAll(log).contains(line); }, 40s);
    }

    // The frame of the visible top-level window whose title begins with one of `titles`, in
    // pixels of the X screen.
    static std::optional<QRect> window(const QStringList& titles) {
        // Titles with multibyte text escape xdotool's name search: compare them here.
        const QStringList ids = run(QStringLiteral("xdotool"),
                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), QStringLiteral(".")})
                                    .split('\n', Qt::SkipEmptyParts);
        for (const QString& id : ids) {
            const QString title =
                run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), id});
            if (std::none_of(titles.begin(), titles.end(),
                             [&](const QString& start) { return title.startsWith(start); })) {
                continue;
            }
            QRect rect;
            const QString shell =
                run(QStringLiteral("xdotool"),
                    {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            for (const QString& line : shell.split('\n')) {
                const int value = line.section('=', 1).toInt();
                if (line.startsWith(QLatin1String("X=")))
                    rect.moveLeft(value);
                if (line.startsWith(QLatin1String("Y=")))
                    rect.moveTop(value);
                if (line.startsWith(QLatin1String("WIDTH=")))
                    rect.setWidth(value);
                if (line.startsWith(QLatin1String("HEIGHT=")))
                    rect.setHeight(value);
            }
            return rect;
        }
        return std::nullopt;
    }

    QProcess simulator;
    QProcess app;
    QString log;
    int launches = 0;
};

} // namespace

// A user's own server file of 4.1 refuses the app's version once and streams when started with
// its own; one of 1.25 knows too few of the app's options, and the app says which server it needs.
TEST_F(UsersOwnSetupTest, AServerOfAnotherReleaseIsStartedWithItsVersionOrNamesTheOneNeeded) {
    struct Case {
        QString version;
        QStringList lines;
    };
    const Case cases[] = {
        {QStringLiteral("4.1"),
         {QStringLiteral(" screen server_retry version=4.1"), QStringLiteral(" first_frame ")}},
        {QStringLiteral("1.25"),
         {QStringLiteral(" screen server_retry version=1.25"),
          QStringLiteral(
              " failure scrcpy-server 1.25 不支持选项 scid，请使用 scrcpy-server 5.0.1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        TearDown();
        ASSERT_NO_FATAL_FAILURE(
            launch({QStringLiteral("--server-version"), c.version}, QStringLiteral("1")));
        for (const QString& line : c.lines) {
            EXPECT_TRUE(logShows(line)) << line.toStdString() << "\n" << readAll(log).toStdString();
        }
        EXPECT_EQ(readAll(log).count(QStringLiteral(" server_retry ")), 1);
    }
}

// The preview opens beside the main window, and on a screen scaled to twice its pixels (960 x 540
// points on this 1920 x 1080 display) it fits the screen instead of running off its foot.
TEST_F(UsersOwnSetupTest, ThePreviewOpensBesideTheMainWindowAndFitsTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    for (const QString& scale : {QStringLiteral("1"), QStringLiteral("2")}) {
        SCOPED_TRACE(scale.toStdString());
        TearDown();
        ASSERT_NO_FATAL_FAILURE(launch({}, scale));
        ASSERT_TRUE(logShows(QStringLiteral(" first_frame "))) << readAll(log).toStdString();
        std::optional<QRect> preview;
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                preview = window({QStringLiteral("眼镜屏幕"), QStringLiteral("Glasses Screen")});
                return preview.has_value();
            },
            20s));
        const std::optional<QRect> main = window({QStringLiteral("Qorvi")});
        ASSERT_TRUE(main);
        EXPECT_TRUE(screen.contains(*preview)) << preview->x() << "," << preview->y() << " "
                                               << preview->width() << "x" << preview->height();
        if (scale == QLatin1String("1")) {
            EXPECT_FALSE(preview->intersects(*main));
        }
    }
}
