// The actions other programs may ask for: the desktop file's actions, a second start's options
// and the session bus's ActivateAction all arrive here, under the same names.
#include "app/App.h"

#include "session/GlassesSession.h"

#include <QApplication>
#include <QFileInfo>

void App::activate() {
    bringToFront();
}

std::optional<QString> App::performAction(const QString& name, const QVariantList& parameters) {
    // Quitting from outside never waits for a dialog, the quit question included.
    if (name == QLatin1String("quit")) {
        emit quitRequested();
        return std::nullopt;
    }
    if (QApplication::activeModalWidget()) {
        return QStringLiteral("a dialog is open in Vistrel; answer it first");
    }
    if (name == QLatin1String("show-desktop-code") || name == QLatin1String("import-code")) {
        if (hasSession()) {
            return QStringLiteral("a session is running; end it first");
        }
        if (name == QLatin1String("show-desktop-code")) {
            showDesktopCode();
            return std::nullopt;
        }
        const QString path = parameters.value(0).toString();
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            return QStringLiteral("no image file at '%1'").arg(path);
        }
        importCode(path);
        return std::nullopt;
    }
    if (name == QLatin1String("disconnect")) {
        // Between two attempts `sessionID` may be null while a reconnect is still due; that wait
        // can be ended too.
        if (!hasSession() && pendingReconnect.isNull()) {
            return QStringLiteral("there is no session to end");
        }
        disconnect();
        return std::nullopt;
    }
    if (name == QLatin1String("audio")) {
        // click() flips the switch and emits its clicked signal as a press by the user would,
        // which setChecked() alone does not.
        audioSwitch->click();
        return std::nullopt;
    }
    // The rest act on the live preview.
    if (!glassesSession) {
        // This comes before the name is looked at, so without a preview even an unknown name gets
        // one of these two answers. Which one depends on `transportReadyAt`: set means the glasses
        // answered and only the preview is closed.
        return isOnline() ? QStringLiteral("the preview is not open")
                          : QStringLiteral("the glasses are not online");
    }
    if (name == QLatin1String("fullscreen")) {
        fullscreen->click();
    } else if (name == QLatin1String("screenshot")) {
        glassesSession->saveScreenshot();
    } else if (name == QLatin1String("record")) {
        glassesSession->toggleRecording();
    } else if (name == QLatin1String("view-screen")) {
        // The plain screen is the state with both views off, so both are cleared. The two branches
        // below switch on their own view only and leave the other to GlassesSession.
        glassesSession->setFirstPerson(false);
        glassesSession->setThirdPerson(false);
    } else if (name == QLatin1String("view-first-person")) {
        glassesSession->setFirstPerson(true);
    } else if (name == QLatin1String("view-third-person")) {
        glassesSession->setThirdPerson(true);
    } else {
        // Reached only with a live preview and a name that no branch knows.
        return QStringLiteral("'%1' is not available in this build").arg(name);
    }
    return std::nullopt;
}
