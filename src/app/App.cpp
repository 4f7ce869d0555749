// Launch: the parts of the application, who reports to whom, and the actions other programs ask
// for.
#include "app/App.h"

#include "app/AboutPanel.h"
#include "app/MainWindow.h"
#include "app/PairingEntry.h"
#include "app/SessionController.h"
#include "app/UpdateCheck.h"
#include "platform/Resources.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionTypography.h"
#include "ui/ProjectionUpdateButton.h"

#include <QApplication>
#include <QFileInfo>

// Nothing is built here: the window and the other parts come with launch(), so until then
// activate() and prepareToQuit() find them null. The queue is kept by reference and must outlive
// the App.
App::App(SerialQueue& networkQueue) : queue(networkQueue) {}

App::~App() = default;

// Builds the parts in the order they need each other: the window first, because the handlers of
// the others point at it, then the controller, which PairingEntry takes by reference, and wire()
// once all of them exist.
void App::launch() {
    ProjectionTypography::registerFonts();
    // Every window and dialog carries the product's name, untitled alerts included.
    QGuiApplication::setApplicationDisplayName(localized(QStringLiteral("Qorvi眼镜投屏 Mac")));
    window = std::make_unique<MainWindow>();
    // The handlers below capture this plain pointer rather than the owner, so the window must stay
    // the same object for as long as any part can still call back.
    MainWindow* const view = window.get();
    controller = std::make_unique<SessionController>(
        queue,
        SessionController::Handlers{
            .status =
                [view](const QString& text, std::optional<ProjectionStatusBadge::Tone> tone) {
                    view->setStatus(text, tone);
                },
            .stage =
                [view](const std::optional<QString>& heading) { view->setSessionStage(heading); },
            .pairingControlsEnabled = [view](bool on) { view->setPairingControlsEnabled(on); },
            .stopShown = [view](bool shown) { view->showStopButton(shown); },
            .previewButtonShown = [view](bool shown) { view->showPreviewButton(shown); },
            .bringToFront = [view] { view->bringToFront(); },
            .attemptStarting =
                [this, view](const QString& address) {
                    // `pairing` is reached through `this` because it is created only after the
                    // controller; no attempt may start before that. However the attempt began, a
                    // desktop code still on show is closed and the address field follows the
                    // address being tried.
                    pairing->closeDesktopCode();
                    view->setAddress(address);
                },
            .fullscreenShown = [view](bool on) { view->setFullscreenChecked(on); },
            .audioShown = [view](bool on) { view->setAudioChecked(on); },
            .audioStatus =
                [view](const QString& text, const std::optional<QString>& toolTip) {
                    view->setAudioStatus(text, toolTip);
                },
            .placePreview = [view](QWidget& preview) { view->placeBeside(preview); }});
    pairing = std::make_unique<PairingEntry>(
        view, *controller,
        PairingEntry::Handlers{.paired =
                                   [this, view](const Pairing& code, bool scannedByPhone) {
                                       // The code typed in the window is dropped before the
                                       // attempt starts, since the pairing that arrives here takes
                                       // its place.
                                       view->clearCode();
                                       controller->startPairing(code, scannedByPhone);
                                   },
                               .status = [view](const QString& text) { view->setStatus(text); }});
    about = std::make_unique<AboutPanel>(view, [view] { return view->diagnosticsFacts(); });
    updates = std::make_unique<UpdateCheck>(view->updateButton(), view);
    // `relaunch` is handed over at this point, so it has to be set on the App before launch()
    // runs; setting it later does not reach the switch through this line.
    language = std::make_unique<LanguageSwitch>(
        view,
        LanguageSwitch::Handlers{.busy =
                                     [this] {
                                         // An open desktop code counts as busy even with no
                                         // session, as does a preview that is still open.
                                         return controller->previewOpen() ||
                                                controller->hasSession() ||
                                                pairing->desktopCodeOpen();
                                     },
                                 .status = [view](const QString& text) { view->setStatus(text); },
                                 .relaunch = relaunch});
    // Has to follow the last make_unique above: wire() passes the parts' plain pointers to the
    // connections.
    wire();

    // The switches as the user left them last time; a remembered sound switch says it waits
    // for the glasses.
    window->setFullscreenChecked(controller->wantsFullscreen());
    window->setAudioChecked(controller->wantsAudio());
    controller->updateReceiverAudio();
    window->showFirstTime();

    updates->startLaunchCheck();
    // Without the server file no session can show anything: say so before the user pairs.
    if (const Resources::ServerLookup server = Resources::scrcpyServer(); !server.found) {
        // Launch goes on without the file, so the window stays usable; `false` leaves out the
        // advice on reopening, as no session is waiting for the file.
        window->setStatus(SessionController::missingServerText(server, false));
    }

    // Unset and empty mean the same here: no import. The import comes last because a code it reads
    // may start a session through the `paired` handler, which needs every part in place.
    const QString qaPairing = qEnvironmentVariable("VISTREL_QA_PAIRING");
    if (!qaPairing.isEmpty()) {
        pairing->importCode(qaPairing);
    }
}

// Requests travel from the window to the parts by these signals; the parts answer through the
// handlers given to them in launch(). Each receiver is also the connection's context, so Qt drops
// the connection when that part is destroyed.
void App::wire() {
    MainWindow* const view = window.get();
    SessionController* const session = controller.get();
    // Address and code are read when the user presses start, not when the connection is made.
    connect(view, &MainWindow::startRequested, session,
            [view, session] { session->startSession(view->typedAddress(), view->typedCode()); });
    connect(view, &MainWindow::endRequested, session, &SessionController::endSession);
    connect(view, &MainWindow::reopenRequested, session, &SessionController::reopenPreview);
    connect(view, &MainWindow::fullscreenToggled, session, &SessionController::changeFullscreen);
    connect(view, &MainWindow::audioToggled, session, &SessionController::changeReceiverAudio);
    connect(view, &MainWindow::scanRequested, pairing.get(), &PairingEntry::scanQr);
    connect(view, &MainWindow::importRequested, pairing.get(), &PairingEntry::openQrImage);
    connect(view, &MainWindow::desktopCodeRequested, pairing.get(), &PairingEntry::showDesktopCode);
    connect(view, &MainWindow::aboutRequested, about.get(), &AboutPanel::showAbout);
    connect(view, &MainWindow::updateCheckRequested, updates.get(), &UpdateCheck::checkForUpdate);
    connect(view, &MainWindow::languageRequested, language.get(), &LanguageSwitch::showLanguage);
    // Closing the window asks even when only a projection would be lost; quitting from the menu
    // asks only during a recording.
    connect(view, &MainWindow::closeRequested, this, [this] { confirmQuit(true); });
    connect(view, &MainWindow::quitRequested, this, [this] { confirmQuit(false); });
    // The confirmed answer goes straight to the signal: passing through confirmQuit() again would
    // ask the same question again.
    connect(view, &MainWindow::quitConfirmed, this, &App::quitRequested);
}

// Before launch() there is no session to end, so `reply` runs at once, before this call returns;
// the caller must be ready for that.
void App::prepareToQuit(std::function<void()> reply) {
    if (!controller) {
        reply();
        return;
    }
    controller->prepareToQuit(std::move(reply));
}

// A pending reconnect counts as casting. With a projection but no recording, `true` asks and
// `false` quits at once; a recording asks in both cases. After asking, the quit goes on only
// through quitConfirmed.
void App::confirmQuit(bool evenWithoutRecording) {
    const bool recording = controller->recording();
    const bool casting = controller->hasSession() || controller->reconnectPending();
    if (!recording && !(evenWithoutRecording && casting)) {
        emit quitRequested();
        return;
    }
    window->askToQuit(recording);
}

void App::activate() {
    if (window) {
        window->bringToFront();
    }
}

// The desktop file's actions, a second start's options and the session bus's ActivateAction all
// arrive here, under the same names.
std::optional<QString> App::performAction(const QString& name, const QVariantList& parameters) {
    // Quitting from outside never waits for a dialog, the quit question included.
    if (name == QLatin1String("quit")) {
        // Touches no part, so it works even before launch(); the actions further down use the
        // controller and need launch() to have run.
        emit quitRequested();
        return std::nullopt;
    }
    if (QApplication::activeModalWidget()) {
        return QStringLiteral("a dialog is open in Vistrel; answer it first");
    }
    if (name == QLatin1String("show-desktop-code") || name == QLatin1String("import-code")) {
        // Only a running session blocks a new pairing; a reconnect that is merely pending does
        // not, although `disconnect` below accepts both.
        if (controller->hasSession()) {
            return QStringLiteral("a session is running; end it first");
        }
        if (name == QLatin1String("show-desktop-code")) {
            pairing->showDesktopCode();
            return std::nullopt;
        }
        const QString path = parameters.value(0).toString();
        // A missing parameter becomes an empty path and is refused, as is a folder. A relative
        // path is resolved against this process's working directory, not the caller's.
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            return QStringLiteral("no image file at '%1'").arg(path);
        }
        pairing->importCode(path);
        return std::nullopt;
    }
    if (name == QLatin1String("disconnect")) {
        if (!controller->hasSession() && !controller->reconnectPending()) {
            return QStringLiteral("there is no session to end");
        }
        controller->endSession();
        return std::nullopt;
    }
    if (name == QLatin1String("audio")) {
        // Flips what the user wants, not what is playing: sound that is switched on but still
        // waiting for the glasses is switched off.
        controller->changeReceiverAudio(!controller->wantsAudio());
        return std::nullopt;
    }
    // Any other name, unknown ones included, is left to the controller, whose answer is passed on
    // unchanged.
    return controller->previewAction(name);
}
