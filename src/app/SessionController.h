#pragma once

#include "app/OutsidePlayer.h"
#include "pairing/Pairing.h"
#include "platform/Resources.h"
#include "transport/PhonePreviewInput.h"
#include "ui/ProjectionStatusBadge.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class GlassesSession;
class QWidget;
class SerialQueue;
class Tunnel;

// One projection session at a time: the attempt with its tunnel, the debug-bridge wait, the next
// address, the reconnects with their back-off and the give-up; the preview or the fallback player
// once the glasses are online, the receiver audio, and the one teardown every end goes through.
// Every step runs on the main thread; work that blocks (adb runs) goes to background threads and
// comes back by posting to the main queue, checking `sessionID` there. It builds no widgets: what
// it shows goes out through its handlers.
class SessionController : public QObject {
    Q_OBJECT
public:
    // How the session shows itself; each runs on the main thread.
    struct Handlers {
        // `tone` none lets the words decide.
        std::function<void(const QString& text, std::optional<ProjectionStatusBadge::Tone> tone)>
            status;
        // None is the pairing stage.
        std::function<void(const std::optional<QString>& heading)> stage;
        std::function<void(bool enabled)> pairingControlsEnabled;
        std::function<void(bool shown)> stopShown;
        std::function<void(bool shown)> previewButtonShown;
        std::function<void()> bringToFront;
        // An attempt starts with this address (the pairing sources close what they show).
        std::function<void(const QString& address)> attemptStarting;
        std::function<void(bool on)> fullscreenShown;
        std::function<void(bool on)> audioShown;
        // `toolTip` none keeps the one shown.
        std::function<void(const QString& text, const std::optional<QString>& toolTip)> audioStatus;
        // Places the preview's window before it shows.
        std::function<void(QWidget& window)> placePreview;
    };

    // networkQueue is "com.qorvi.vistrel.network": every tunnel callback runs on it. The
    // full-screen and sound wishes start as the user left them last time.
    SessionController(SerialQueue& networkQueue, Handlers handlers);
    ~SessionController() override;

    // The typed address and code, checked first.
    void startSession(const QString& typedAddress, const QString& typedCode);
    void startPairing(const Pairing& pairing, bool scannedByPhone);
    // The user's end: once, and not while another end runs.
    void endSession();
    // Ends the session the way quitting must, then calls reply once it is safe to exit.
    void prepareToQuit(std::function<void()> reply);

    void reopenPreview();
    void changeFullscreen(bool on);
    void changeReceiverAudio(bool on);
    // Makes the sound-only client's state match the wishes and the session.
    void updateReceiverAudio();
    // The actions that act on the live preview; none when it ran, else why it cannot run now.
    std::optional<QString> previewAction(const QString& name);

    bool wantsFullscreen() const { return fullscreen; }
    bool wantsAudio() const { return audioRequested; }
    bool hasSession() const { return !sessionID.isNull(); }
    bool reconnectPending() const { return !pendingReconnect.isNull(); }
    // The glasses' debug bridge answered "device" in the current attempt.
    bool isOnline() const { return transportReadyAt.has_value(); }
    bool previewOpen() const { return glassesSession != nullptr; }
    bool recording() const;
    const std::optional<QString>& sessionSerial() const { return serial; }

    // What is missing, where it was looked for and which release the app speaks; `reopen` adds
    // the way back once the file is there.
    static QString missingServerText(const Resources::ServerLookup& lookup, bool reopen);

private:
    void setStatus(const QString& text,
                   std::optional<ProjectionStatusBadge::Tone> tone = std::nullopt);

    void begin(const QStringList& addresses, const QByteArray& bytes, int retryStep,
               bool scannedByPhone);
    void transportFailed(const QString& message, const QStringList& addresses,
                         const QByteArray& bytes, int step);
    void restoreAudioRequest(bool requested);
    void phoneInput(const std::optional<PhonePreviewEvent>& event,
                    const PhonePreviewInput::Reply& reply);
    static void waitForAdb(const QPointer<SessionController>& self, QUuid id,
                           const QString& adbPath, const std::optional<QString>& scrcpy,
                           const QString& target);
    void online(QUuid id, const QString& adbPath, const std::optional<QString>& scrcpy,
                const QString& target);

    void launchMirror(const std::optional<QString>& scrcpy, const QString& adbPath,
                      const QString& target, QUuid id);
    bool launchPreview(const QString& adbPath, const QString& target, QUuid id);
    // The session is online but nothing can show the screen: the reason, and a way to retry.
    void mirrorUnavailable(const QString& message);
    void previewEnded(const std::optional<QString>& message, QUuid id);
    void setAudioRequested(bool on);
    // Keeps the full-screen and sound switches for the next launch, as the user set them.
    void rememberPlaybackChoices();

    void finish(const QString& message, bool releaseADB, std::function<void()> released = nullptr);
    // Stops a preview and remembers it until it has ended, so that quitting can wait for it.
    void stopPreview(const std::shared_ptr<GlassesSession>& preview,
                     std::function<void()> completion);

    SerialQueue& queue;
    const Handlers handlers;
    OutsidePlayer player;
    // The user's wishes, as the switches show them.
    bool fullscreen = false;
    bool audioRequested = false;
    // The glasses' debug bridge is online in this session.
    bool connectedForAudio = false;
    std::shared_ptr<Tunnel> tunnel;
    QUuid sessionID;
    // "127.0.0.1:" and the tunnel's local port.
    std::optional<QString> serial;
    std::shared_ptr<GlassesSession> glassesSession;
    // Previews ended but perhaps still stopping (a reconnect, a closed window).
    std::vector<std::weak_ptr<GlassesSession>> stoppingPreviews;
    std::function<void()> resumeMirror;
    bool restartingPreview = false;
    bool endingProjection = false;
    QUuid pendingReconnect;
    std::optional<double> transportReadyAt;
    std::optional<QString> adb;
};
