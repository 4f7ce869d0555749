#pragma once

#include "pairing/Pairing.h"
#include "pairing/dialogs/DesktopPairingPanel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class CameraScanner;
class QWidget;
class SessionController;

// The ways to a pairing besides typing it: the desktop camera, a screenshot of the phone's code,
// and the desktop code shown to the phone. Each ends in `paired`, or in a message for the status
// line. None starts while a session runs. Main thread.
class PairingEntry : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const Pairing& pairing, bool scannedByPhone)> paired;
        std::function<void(const QString& message)> status;
    };
    // Dialogs open on `window`.
    PairingEntry(QWidget* window, const SessionController& session, Handlers handlers);
    ~PairingEntry() override;

    void scanQr();
    void openQrImage();
    void importCode(const QString& path);
    void showDesktopCode();
    void closeDesktopCode();
    bool desktopCodeOpen() const { return desktopPairing != nullptr; }

private:
    QPointer<QWidget> window;
    const SessionController& session;
    const Handlers handlers;
    // The running camera scan.
    std::shared_ptr<CameraScanner> scanner;
    QPointer<DesktopPairingPanel> desktopPairing;
};
