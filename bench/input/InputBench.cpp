// vistrel-bench-input [--presses N]: opens the real preview (window, view, renderer, screen track)
// on the simulated glasses, presses the right arrow N times (default 200) into the preview window
// and prints
//   input_latency_ms p50=… p99=… max=… presses=… lost=…
// for the time from the window's receipt of the key event to the simulator's reading of the
// control bytes (its events log stamps each message with the same monotonic clock). Each press
// waits for the one before it to arrive. Leaves out the X server and the toolkit's own event
// delivery before the window sees the key. Needs an X display.
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "session/GlassesSession.h"
#include "support/ReachableGlasses.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QWindow>
#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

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

    ReachableGlasses glasses;
    qputenv("VISTREL_PREVIEW_LOG", (glasses.folder() + "/preview.log").toUtf8());
    if (const auto failure = glasses.start()) {
        return fail(*failure);
    }
    const auto [adb, target, server] = glasses.reach();
    const auto cleanup = [&] { glasses.stop(); };

    std::optional<QString> ended;
    auto session = GlassesSession::create(
        false, [](QString) {}, false, [](bool) {}, [] {},
        [&](std::optional<QString> message) { ended = message.value_or("closed"); });
    if (!session) {
        cleanup();
        return fail("no OpenGL 3.3 / ES 3.0 context");
    }
    session->start(adb, target, server);
    if (!waitUntil([&] { return session->view().window().controlsGlasses || ended; }, 30s) ||
        ended) {
        cleanup();
        return fail("the preview never took control of the glasses: " + ended.value_or(""));
    }

    KeyDowns arrivals(glasses.simulator().eventsPath());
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
        if (!waitUntil([&] { return !(stamps = arrivals.next()).empty(); }, 5s)) {
            lost += 1;
            continue;
        }
        if (press >= 10) {
            latencies.push_back((stamps.front() - sent) * 1000);
        }
    }

    bool stopped = false;
    session->stop([&] { stopped = true; });
    waitUntil([&] { return stopped; }, 5s);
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
