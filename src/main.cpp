// Process entry: the command line, one instance per user session, the network queue, the one App
// and the event loop. SIGINT and SIGTERM take the same quit path as the menu, so the glasses are
// released before the process exits.
#include "app/App.h"
#include "app/ProjectionCommandLine.h"
#include "app/ProjectionInstance.h"
#include "app/ProjectionRelaunch.h"
#include "platform/ProcessMemory.h"
#include "platform/SerialQueue.h"
#include "platform/SessionBus.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QDir>
#include <QThreadPool>
#include <cstdio>

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fprintf(stream, "%s\n", qPrintable(text));
    std::fflush(stream);
}

// Hands the actions to the running instance; the status to exit with, or none to start here.
std::optional<int> forwarded(const ProjectionCommandLine& commandLine) {
    const auto result = ProjectionInstance::forward(commandLine.actions);
    if (!result.reached) {
        return std::nullopt;
    }
    for (const QString& error : result.errors) {
        print(stderr, QStringLiteral("vistrel: ") + error);
    }
    return result.errors.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // A recording's encoder threads and picture-sized buffers come and go; what they leave in the
    // allocator must go back to the system when the recording ends.
    ProcessMemory::configureAllocator();
    // Before anything can reach D-Bus: never a bus autolaunched for this process.
    SessionBus::settle();
    QApplication::setOrganizationName(QStringLiteral("Qorvi"));
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    QApplication::setApplicationVersion(QStringLiteral(VISTREL_VERSION));

    // Read before the window system is reached, so --help and --version work anywhere.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const auto commandLine = ProjectionCommandLine::parse(arguments, QDir::currentPath());
    if (commandLine.exitStatus) {
        print(*commandLine.exitStatus == 0 ? stdout : stderr, commandLine.message);
        return *commandLine.exitStatus;
    }

    QApplication application(argc, argv);
    // Quitting waits for the session's teardown, so the last window closing does not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    if (const auto status = forwarded(commandLine)) {
        return *status;
    }

    SerialQueue queue("com.qorvi.vistrel.network");
    App app(queue);
    const auto claim = [&app] {
        return ProjectionInstance::claim(
            [&app] { app.activate(); },
            [&app](const QString& name, const QVariantList& parameters) {
                return app.performAction(name, parameters);
            });
    };
    auto instance = claim();
    if (!instance) {
        // Another start won the race for the session's instance: let it do the work.
        return forwarded(commandLine).value_or(1);
    }

    bool quitting = false;
    const auto quit = [&] {
        if (quitting) {
            return;
        }
        quitting = true;
        // exit(), not quit(): quit() first asks the windows to close, and the main window
        // answers a close by asking to quit.
        app.prepareToQuit([] { QCoreApplication::exit(0); });
    };
    QObject::connect(&app, &App::quitRequested, &app, quit);

    // The language switch: the quit's teardown, then this process starts afresh. The new start
    // must find no instance to hand over to, so this one lets go of the name first and takes it
    // back when the fresh start fails.
    app.relaunch = [&](const std::function<void(const QString&)>& failed) {
        if (quitting) {
            return;
        }
        quitting = true;
        app.prepareToQuit([&instance, &claim, &quitting, failed] {
            instance.reset();
            const auto error = ProjectionRelaunch::replaceProcess();
            if (!error) {
                QCoreApplication::exit(0);
                return;
            }
            instance = claim();
            quitting = false;
            failed(*error);
        });
    };

    if (!TerminationSignals::watch(&app, quit)) {
        qWarning("vistrel: cannot watch for SIGINT and SIGTERM");
    }

    app.launch();
    // A first start runs its own actions once the window is there.
    for (const auto& action : commandLine.actions) {
        if (const auto error = app.performAction(action.name, action.parameters)) {
            print(stderr, QStringLiteral("vistrel: %1: %2").arg(action.name, *error));
        }
    }
    const int result = QApplication::exec();
    instance.reset();
    // Background adb runs hold App; let them end before it goes. A debug-bridge wait may still ask
    // the main thread whether its session is current, so keep answering while waiting.
    while (!QThreadPool::globalInstance()->waitForDone(10)) {
        QCoreApplication::processEvents();
    }
    return result;
}
