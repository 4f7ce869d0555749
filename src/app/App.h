#pragma once

#include "app/LanguageSwitch.h"
#include "app/MainWindow.h"
#include "app/SessionController.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

class AboutPanel;
class PairingEntry;
class SerialQueue;
class UpdateCheck;

// The application: builds the main window, the session controller, the pairing entry points,
// About, the update check and the language switch, and wires who tells whom what. Main thread.
class App : public QObject {
    Q_OBJECT
public:
    // networkQueue is "com.qorvi.vistrel.network": every tunnel callback runs on it.
    explicit App(SerialQueue& networkQueue);
    ~App() override;

    void launch();
    // Ends the session the way quitting must, then calls reply once it is safe to exit.
    void prepareToQuit(std::function<void()> reply);
    // Starts the app anew in this same process for the language switch. Set by main, which owns
    // the session's instance, before launch(); unset, the switch fails.
    LanguageSwitch::Relaunch relaunch;

    // A second start or another program asks the app to come forward, or to run an action; the
    // answer is none when it ran, else why it cannot run now.
    void activate();
    std::optional<QString> performAction(const QString& name, const QVariantList& parameters);

    // Once launched.
    MainWindow* mainWindow() const { return window.get(); }
    SessionController& session() const { return *controller; }
    bool hasSession() const { return controller->hasSession(); }
    bool isOnline() const { return controller->isOnline(); }
    const std::optional<QString>& sessionSerial() const { return controller->sessionSerial(); }

signals:
    // The quit is decided (menu, window close, an action); main() runs prepareToQuit once.
    void quitRequested();

private:
    void wire();
    // While the end would take a projection or a recording with it, asks first; the window's
    // close asks for a projection too, the menu's quit only for a recording.
    void confirmQuit(bool evenWithoutRecording);

    SerialQueue& queue;
    // Declared first, so that everything reporting to it goes before it.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SessionController> controller;
    std::unique_ptr<PairingEntry> pairing;
    std::unique_ptr<AboutPanel> about;
    std::unique_ptr<UpdateCheck> updates;
    std::unique_ptr<LanguageSwitch> language;
};
