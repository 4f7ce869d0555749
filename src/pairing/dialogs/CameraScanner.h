#pragma once

#include "camera/DesktopCamera.h"
#include "media/TrackFrame.h"
#include "pairing/Pairing.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CameraPreviewView;
class QDialog;
class QLabel;
class QWidget;
class SerialQueue;

// Pairs by reading the phone's QR code with the desktop camera: a sheet over the main window with
// the live picture, a guide line and a cancel button (Escape), QR detection on at most one frame
// every 0.18 s, and one ending through `completion`: a pairing, a failure message (unlocalized,
// the caller shows it) or neither when cancelled. One scanner per scan.
//
// Threads: the main thread owns the sheet, `active`, `receivedFrame` and `completion`; the camera
// queue ("com.qorvi.vistrel.camera") configures and runs the camera and scans every frame, and
// owns `lastScanTime` and `reportedWebCode`. They meet only through posts that hold the scanner
// weakly.
class CameraScanner : public std::enable_shared_from_this<CameraScanner> {
    struct Passkey {};

public:
    using Completion = std::function<void(std::optional<Pairing>, std::optional<QString>)>;

    static std::shared_ptr<CameraScanner>
    create(DesktopCamera::Factory makeCamera = DesktopCamera::system);
    CameraScanner(Passkey, DesktopCamera::Factory makeCamera);
    ~CameraScanner();
    CameraScanner(const CameraScanner&) = delete;
    CameraScanner& operator=(const CameraScanner&) = delete;

    // Main thread: shows the sheet over `window` and asks for the camera.
    void open(QWidget* window, Completion completion);
    void cancelScan();

    // The sheet, while it is open.
    QDialog* panel() const { return panel_; }

private:
    void configure();
    void startPreview();
    void captureOutput(const TrackFrame::Image& image);
    void showPicture(const TrackFrame::Image& image);
    void runtimeError(const DesktopCamera::Failure& failure);
    void finish(std::optional<Pairing> pairing, std::optional<QString> message);
    // Runs `work` on the main queue if the scanner still exists.
    void onMain(std::function<void(CameraScanner&)> work);

    const DesktopCamera::Factory makeCamera;
    std::unique_ptr<SerialQueue> captureQueue;
    // Camera queue only.
    std::unique_ptr<DesktopCamera> capture;
    std::optional<double> lastScanTime;
    bool reportedWebCode = false;
    // A picture for the preview is on its way to the main thread.
    std::atomic<bool> picturePending = false;
    // Main thread only.
    QPointer<QDialog> panel_;
    QPointer<QLabel> guide;
    QPointer<CameraPreviewView> preview;
    bool receivedFrame = false;
    bool active = true;
    Completion completion;
};
