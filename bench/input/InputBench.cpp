// vistrel-bench-input [--presses N]: opens the real preview (window, view, renderer, screen track)
// on the simulated glasses, presses the right arrow N times (default 200) into the preview window
// and prints
//   input_latency_ms p50=… p99=… max=… presses=… lost=…
// for the time from the window's receipt of the key event to the simulator's reading of the
// control bytes (its events log stamps each message with the same monotonic clock). Each press
// waits for the one before it to arrive. Leaves out the X server and the toolkit's own event
// delivery before the window sees the key. Needs an X display.
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "session/GlassesSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <algorithm>
#include <cstdio>

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

int fail(const QString& message) {
    std::fprintf(stderr, "vistrel-bench-input: %s\n", qPrintable(message));
    return 1;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

// Reads the events log from where the last call stopped; the stamps of new key-down messages.
class KeyDowns {
public:
    explicit KeyDowns(QString path) : file(std::move(path)) {}
    std::vector<double> next() {
        std::vector<double> stamps;
        if (!file.isOpen() && !file.open(QIODevice::ReadOnly)) {
            return stamps;
        }
        pending += file.readAll();
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QJsonObject event = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (event.value("event").toString() == "control_key" &&
                event.value("action").toString() == "down") {
                stamps.push_back(event.value("t").toDouble());
            }
        }
        return stamps;
    }

private:
    QFile file;
    QByteArray pending;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"presses", "Measured presses (default 200, at least 100).", "N", "200"}});
    parser.process(application);
    const int presses = parser.value("presses").toInt();
    if (presses < 100) {
        return fail("--presses needs at least 100");
    }

    QTemporaryDir scratch;
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(freePort()));
    qputenv("VISTREL_PREVIEW_LOG", scratch.filePath("preview.log").toUtf8());
    const QString adb = QStandardPaths::findExecutable("adb");
    const QString simulatorPath = QCoreApplication::applicationDirPath() + "/vistrel-glasses-sim";
    if (adb.isEmpty() || !QFile::exists(simulatorPath)) {
        return fail("needs adb on PATH and vistrel-glasses-sim beside this program");
    }
    const quint16 adbPort = freePort();
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(simulatorPath, QStringList{"--out", scratch.filePath("sim"), "--adb-listen",
                                               QString::number(adbPort), "--phone", "127.0.0.9"});
    const auto cleanup = [&] {
        simulator.terminate();
        simulator.waitForFinished(5000);
        QProcess::execute(adb, {"kill-server"});
    };
    if (!waitFor([&] { return QFile::exists(scratch.filePath("sim/ready")); }, 15000)) {
        cleanup();
        return fail("the simulator did not start");
    }
    const QString target = "127.0.0.1:" + QString::number(adbPort);
    QProcess::execute(adb, {"connect", target});
    if (!waitFor(
            [&] {
                return Process::run(adb, {"-s", target, "get-state"}, std::chrono::seconds(5))
                           .output == "device";
            },
            20000)) {
        cleanup();
        return fail("the simulated glasses never came online");
    }
    const QString server = scratch.filePath("scrcpy-server");
    QFile serverFile(server);
    serverFile.open(QIODevice::WriteOnly);
    serverFile.write("stand-in");
    serverFile.close();

    std::optional<QString> ended;
    auto session = GlassesSession::create(
        false, [](QString) {}, false, [](bool) {}, [] {},
        [&](std::optional<QString> message) { ended = message.value_or("closed"); });
    if (!session) {
        cleanup();
        return fail("no OpenGL 3.3 / ES 3.0 context");
    }
    session->start(adb, target, server);
    if (!waitFor([&] { return session->view().window().controlsGlasses || ended; }, 30000) ||
        ended) {
        cleanup();
        return fail("the preview never took control of the glasses: " + ended.value_or(""));
    }

    KeyDowns arrivals(scratch.filePath("sim/events.jsonl"));
    QWindow* window = session->view().window().windowHandle();
    std::vector<double> latencies;
    int lost = 0;
    // Ten unmeasured presses warm up the path first.
    for (int press = 0; press < presses + 10; ++press) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        const double sent = Uptime::seconds();
        QCoreApplication::sendEvent(window, &down);
        QCoreApplication::sendEvent(window, &up);
        std::vector<double> stamps;
        if (!waitFor([&] { return !(stamps = arrivals.next()).empty(); }, 5000)) {
            lost += 1;
            continue;
        }
        if (press >= 10) {
            latencies.push_back((stamps.front() - sent) * 1000);
        }
    }

    bool stopped = false;
    session->stop([&] { stopped = true; });
    waitFor([&] { return stopped; }, 5000);
    session.reset();
    cleanup();
    if (latencies.size() < 100) {
        return fail(QString("only %1 presses arrived").arg(latencies.size()));
    }
    std::printf("input_latency_ms p50=%.2f p99=%.2f max=%.2f presses=%zu lost=%d\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1),
                latencies.size(), lost);
    return 0;
}
