// Process entry: the network queue, the one App, the event loop. SIGINT and SIGTERM take the same
// quit path as the menu, so the glasses are released before the process exits.
#include "app/App.h"
#include "platform/SerialQueue.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QThreadPool>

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

    if (!TerminationSignals::watch(&app, quit)) {
        qWarning("vistrel: cannot watch for SIGINT and SIGTERM");
    }

    app.applicationDidFinishLaunching();
    const int result = QApplication::exec();
    // Background adb runs hold App; let them end before it goes. A debug-bridge wait may still ask
    // the main thread whether its session is current, so keep answering while waiting.
    while (!QThreadPool::globalInstance()->waitForDone(10)) {
        QCoreApplication::processEvents();
    }
    return result;
}
