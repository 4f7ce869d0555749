#pragma once

#include "media/GlassesInput.h"

#include <QWidget>
#include <functional>
#include <optional>

class QCloseEvent;
class QKeyEvent;
class QResizeEvent;

// The preview's top-level window. Closing it does not close it: it asks the preview to end
// through `closeRequested`, and the preview hides it when it stops. While it is active, a few
// keys drive the glasses (arrows, Return, Escape, a long press of the space bar) and two toggle
// full screen; it takes them before any of its controls or its picture surface do.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    PreviewWindow();
    ~PreviewWindow() override;

    // Seconds of the event clock when the space bar went down.
    std::optional<double> spaceDownAt;
    bool controlsGlasses = false;
    std::function<void(TempleKey)> handleTempleKey;
    std::function<void()> wakeAssistant;
    std::function<void()> closeRequested;
    // The window stopped being the active one.
    std::function<void()> resignedKey;
    // The window entered (true) or left (false) full screen.
    std::function<void(bool)> fullScreenChanged;
    std::function<void()> resized;

    // Whether a key press was used (and must not go on to the window's controls).
    bool handleProjectionKey(const QKeyEvent& event);
    void toggleFullScreen();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool ownsWindow(QObject* object) const;
    bool sheetOpen() const;
    bool keyRelease(const QKeyEvent& event);

    bool wasFullScreen = false;
};
