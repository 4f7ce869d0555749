// The built app against the built simulator, the way ./run starts them: the glasses' screen shows
// in the preview, whose diagnostics log names the target, the first frame and the display mode.
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(DemoSessionTest, TheBuiltAppShowsTheSimulatedGlassesInItsPreview) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
    }
    const QString scratch = TestSupport::scratchFolder();
    const QString out = scratch + QStringLiteral("/sim");
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim"),
                    {QStringLiteral("--phone"), TestSupport::randomLoopbackAddress(),
                     QStringLiteral("--out"), out, QStringLiteral("--device-name"),
                     QStringLiteral("TX305")});
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return QFile::exists(out + QStringLiteral("/ready")); }, 20s));

    const QString server = scratch + QStringLiteral("/scrcpy-server");
    QFile serverFile(server);
    ASSERT_TRUE(serverFile.open(QIODevice::WriteOnly));
    serverFile.write("server");
    serverFile.close();
    const QString log = scratch + QStringLiteral("/preview.log");
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VISTREL_QA_PAIRING"), out + QStringLiteral("/pairing.png"));
    environment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), log);
    environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), server);
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(TestSupport::binFolder() + QStringLiteral("/vistrel"), {});
    ASSERT_TRUE(app.waitForStarted());

    const QStringList expected{
        QStringLiteral(" start target=127.0.0.1:"), QStringLiteral(" first_frame uptime_ms="),
        QStringLiteral(" sample input_frames="), QStringLiteral(" screen display mode=fullColor")};
    const bool allSeen = TestSupport::waitUntil(
        [&] {
            const QString text = readAll(log);
            return std::all_of(expected.begin(), expected.end(),
                               [&](const QString& line) { return text.contains(line); });
        },
        30s);
    EXPECT_TRUE(allSeen) << readAll(log).toStdString();
    // The simulator saw the desktop push the server file and start it.
    const QString events = readAll(out + QStringLiteral("/events.jsonl"));
    EXPECT_TRUE(events.contains(QStringLiteral("\"event\":\"push\""))) << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("\"event\":\"server_start\"")))
        << events.toStdString();

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(15'000));
    EXPECT_EQ(app.exitCode(), 0);
    // Ending the preview stopped the server on the glasses.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return readAll(out + QStringLiteral("/events.jsonl"))
                .contains(QStringLiteral("\"event\":\"server_exit\""));
        },
        10s));
    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished(10'000));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/ready")));
}
