#pragma once

#include "pairing/Pairing.h"
#include "platform/Resources.h"
#include "transport/PhonePreviewInput.h"
#include "ui/ProjectionStatusBadge.h"

#include <QByteArray>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CameraScanner;
class QMessageBox;
class QShortcut;
class GlassesSession;
class DesktopPairingPanel;
class ProjectionContentButton;
class ProjectionPrimaryButton;
class ProjectionSecondaryButton;
class ProjectionDangerButton;
class ProjectionUpdateButton;
class SerialQueue;
class Tunnel;

// The application: owner of the main window and controller of the projection session. Every
// session step is a method of App and runs on the main thread; work that blocks (adb runs) goes to
// background threads and comes back by posting to the main queue, checking `sessionID` there.
class App : public QObject {
    Q_OBJECT
public:
    // networkQueue is "com.qorvi.vistrel.network": every tunnel callback runs on it.
    explicit App(SerialQueue& networkQueue);
    ~App() override;

    void launch();
    // Ends the session the way quitting must, then calls reply once it is safe to exit.
    void prepareToQuit(std::function<void()> reply);

    // Actions wired to controls and menu items.
    void connect();
    void scanQr();
    void openQrImage();
    void showDesktopCode();
    void disconnect();
    void reopenPreview();
    void changeFullscreen();
    void changeReceiverAudio();
    void togglePlaybackPreferences();
    void toggleManualFields();
    void toggleAddressFields();
    void showGlassesConnectionHelp();
    void importCode(const QString& path);

    // About, diagnostics, the update check and the language switch.
    void showAbout();
    void showPrivacyNotice();
    void showOpenSourceLicenses();
    void copyDiagnostics();
    void checkForUpdate();
    void showLanguage();
    // Starts the app anew in this same process for the language switch, once the teardown of
    // quitting is done; `failed` runs with the reason when that could not happen and this start
    // goes on. Set by main, which owns the session's instance; unset, the switch fails.
    std::function<void(std::function<void(const QString&)> failed)> relaunch;

    // A second start or another program asks the app to come forward, or to run an action; the
    // answer is none when it ran, else why it cannot run now.
    void activate();
    std::optional<QString> performAction(const QString& name, const QVariantList& parameters);

    // Tool discovery: the resource copy first, then the usual install locations.
    static std::optional<QString> tool(const QString& name);
    struct BundledClient {
        QString executable;
        QString server;
    };
    static std::optional<BundledClient> bundledClient();

    QMainWindow* mainWindow() const { return window; }
    const std::optional<QString>& sessionSerial() const { return serial; }
    bool hasSession() const { return !sessionID.isNull(); }
    // The glasses' debug bridge answered "device" in the current attempt.
    bool isOnline() const { return transportReadyAt.has_value(); }

    // The user closes the main window, or quits from the menu or with Ctrl+Q: while the end
    // would take a projection or a recording with it, asks first.
    void requestWindowClose();
    void requestQuit();

signals:
    // The quit is decided (menu, window close, an action); main() runs prepareToQuit
    // once.
    void quitRequested();

private:
    void configureWindow();
    void buildMenu();
    void setSessionStage(const std::optional<QString>& text);
    void setStatus(const QString& text,
                   std::optional<ProjectionStatusBadge::Tone> tone = std::nullopt);
    void setPairingControlsEnabled(bool enabled);
    void showStopButton(bool shown);
    void bringToFront();
    void updateManualDisclosure();
    void setPlaybackPreferencesShown(bool shown);
    // Quits after the user confirmed it in a sheet on the main window, or at once when nothing
    // would be lost.
    void confirmQuit(bool evenWithoutRecording);

    // Session driver.
    void begin(const QStringList& addresses, const QByteArray& bytes, int retryStep,
               bool scannedByPhone);
    void beginPairing(const Pairing& pairing, bool scannedByPhone);
    void transportFailed(const QString& message, const QStringList& addresses,
                         const QByteArray& bytes, int step);
    void restoreAudioRequest(bool requested);
    void phoneInput(const std::optional<PhonePreviewEvent>& event,
                    const PhonePreviewInput::Reply& reply);
    static void waitForAdb(const QPointer<App>& self, QUuid id, const QString& adbPath,
                           const std::optional<QString>& scrcpy, const QString& target);
    void online(QUuid id, const QString& adbPath, const std::optional<QString>& scrcpy,
                const QString& target);

    // Display and receiver audio.
    void launchMirror(const std::optional<QString>& scrcpy, const QString& adbPath,
                      const QString& target, QUuid id);
    bool launchPreview(const QString& adbPath, const QString& target, QUuid id);
    // The session is online but nothing can show the screen: the reason, and a way to retry.
    void mirrorUnavailable(const QString& message);
    // What is missing, where it was looked for and which release the app speaks; `reopen` adds
    // the way back once the file is there.
    static QString missingServerText(const Resources::ServerLookup& lookup, bool reopen);
    void previewEnded(const std::optional<QString>& message, QUuid id);
    void updateReceiverAudio();
    void setAudioRequested(bool on);
    // Keeps the full-screen and sound switches for the next launch, as the user set them.
    void rememberPlaybackChoices();
    QProcessEnvironment clientEnvironment(const QString& adbPath, bool bundled,
                                          bool withIcons) const;

    // About, diagnostics and updates.
    void setUpdateBadge(const std::optional<QString>& version);
    void startLaunchUpdateCheck();
    void chooseLanguage(bool english);

    // Ending.
    void finish(const QString& message, bool releaseADB, std::function<void()> released = nullptr);
    // Stops a preview and remembers it until it has ended, so that quitting can wait for it.
    void stopPreview(const std::shared_ptr<GlassesSession>& preview,
                     std::function<void()> completion);

    SerialQueue& queue;

    QPointer<QMainWindow> window;
    QLineEdit* ip = nullptr;
    QLineEdit* code = nullptr;
    QWidget* manualFields = nullptr;
    QWidget* addressFields = nullptr;
    QWidget* pairingStage = nullptr;
    QWidget* sessionActions = nullptr;
    QLabel* sessionHeading = nullptr;
    QWidget* preferencesPanel = nullptr;
    // Escape closes the playback preferences while they show.
    QShortcut* preferencesEscape = nullptr;
    QPointer<QMessageBox> quitQuestion;
    QString creatorCredit;
    ProjectionContentButton* manualDisclosure = nullptr;
    ProjectionContentButton* addressDisclosure = nullptr;
    QCheckBox* audioSwitch = nullptr;
    QLabel* audioStatus = nullptr;
    bool audioRequested = false;
    QPointer<QProcess> audioPlayer;
    bool audioStopping = false;
    bool connectedForAudio = false;
    QCheckBox* fullscreen = nullptr;
    ProjectionStatusBadge* status = nullptr;
    ProjectionSecondaryButton* previewButton = nullptr;
    ProjectionSecondaryButton* start = nullptr;
    ProjectionDangerButton* stop = nullptr;
    ProjectionPrimaryButton* showDesktopQr = nullptr;
    ProjectionSecondaryButton* scan = nullptr;
    ProjectionSecondaryButton* importQr = nullptr;
    QPointer<DesktopPairingPanel> desktopPairing;
    // The running camera scan.
    std::shared_ptr<CameraScanner> scanner;
    std::shared_ptr<Tunnel> tunnel;
    QUuid sessionID;
    std::optional<QString> serial;
    QPointer<QProcess> mirror;
    std::shared_ptr<GlassesSession> glassesSession;
    // Previews ended but perhaps still stopping (a reconnect, a closed window).
    std::vector<std::weak_ptr<GlassesSession>> stoppingPreviews;
    std::function<void()> resumeMirror;
    bool restartingPreview = false;
    bool endingProjection = false;
    QUuid pendingReconnect;
    std::optional<double> transportReadyAt;
    std::optional<QString> adb;
    QPointer<QWidget> aboutPanel;
    ProjectionUpdateButton* updateButton = nullptr;
    std::optional<QString> updateAvailable;
    bool checkingUpdates = false;
    // The last few error texts of the status line, oldest first, for the diagnostics.
    QStringList recentErrors;
};
