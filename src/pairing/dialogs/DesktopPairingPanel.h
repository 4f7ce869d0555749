#pragma once

#include "pairing/DesktopInvitation.h"
#include "pairing/Pairing.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ProjectionSecondaryButton;
class ProjectionStatusBadge;
class QLabel;
class QWidget;
class QrCodeFrameView;
class SerialQueue;

// The small window that shows the desktop invitation as a QR code for the phone to scan, with a
// two-minute countdown, a refresh and a cancel button. It owns one invitation at a time and hands
// the pairing it brings (or none) to the completion when the window closes; the panel deletes
// itself afterwards. Everything runs on the main thread; invitation events are posted there and
// count only while their invitation is still the current one.
class DesktopPairingPanel : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void(const std::optional<Pairing>&)>;
    // Makes each new invitation on the panel's queue; throws as DesktopInvitation::create does.
    using InvitationFactory =
        std::function<std::shared_ptr<DesktopInvitation>(const SerialQueue& queue)>;

    // Builds the window, centred on the screen, and starts the first invitation; showing the
    // window is the owner's step. tick is the countdown's second (tests shorten it).
    explicit DesktopPairingPanel(Completion completion, QObject* parent = nullptr,
                                 InvitationFactory makeInvitation = defaultInvitation,
                                 std::chrono::milliseconds tick = std::chrono::seconds(1));
    ~DesktopPairingPanel() override;

    QWidget* window() const;
    // Discards the current invitation and starts a new one (new key, new port).
    void refreshCode();
    // Closes the window the way the cancel button does.
    void close();

    static std::shared_ptr<DesktopInvitation> defaultInvitation(const SerialQueue& queue);

private:
    class Window;

    void handle(const DesktopInvitation::Event& event);
    void showCode(const QString& payload);
    void startCountdown();
    void countdownTick();
    void showCountdown();
    void stopCountdown();
    void hideCode();
    void windowWillClose();

    std::unique_ptr<SerialQueue> queue; // "com.qorvi.vistrel.invite", outlives every invitation
    std::unique_ptr<Window> panel;
    QLabel* image = nullptr;
    QrCodeFrameView* qrFrame = nullptr;
    ProjectionStatusBadge* status = nullptr;
    ProjectionSecondaryButton* refresh = nullptr;
    ProjectionSecondaryButton* cancel = nullptr;
    std::shared_ptr<DesktopInvitation> invitation;
    std::optional<Pairing> pairing;
    QTimer countdownTimer;
    int remainingSeconds = 120;
    Completion completion;
    InvitationFactory makeInvitation;
    bool closed = false;
};
