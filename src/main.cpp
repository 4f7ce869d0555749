// Process entry: the network queue, the one App, the event loop. SIGINT and SIGTERM take the same
// quit path as the menu, so the glasses are released before the process exits.
#include "app/App.h"
#include "platform/SerialQueue.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QThreadPool>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Qorvi"));
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QApplication::setApplicationVersion(QStringLiteral(VISTREL_VERSION));
    // Quitting waits for the session's teardown, so the last window closing does not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);

    SerialQueue queue("com.qorvi.vistrel.network");
    App app(queue);

    bool quitting = false;
    const auto quit = [&] {
        if (quitting) {
            return;
        }
        quitting = true;
        // exit(), not quit(): quit() first asks the windows to close, and the main window
        // answers a close by asking to quit.
        app.applicationShouldTerminate([] { QCoreApplication::exit(0); });
    };
    QObject::connect(&app, &App::quitRequested, &app, quit);

    ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
        quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    app.applicationDidFinishLaunching();
    const int result = QApplication::exec();
    // Background adb runs hold App; let them end before it goes. A debug-bridge wait may still ask
    // the main thread whether its session is current, so keep answering while waiting.
    while (!QThreadPool::globalInstance()->waitForDone(10)) {
        QCoreApplication::processEvents();
    }
    return result;
}
