#pragma once

#include "media/GlassesInput.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCloseEvent;
class QDropEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMimeData;
class QResizeEvent;

// The preview's top-level window. Closing it does not close it: it asks the preview to end
// through `closeRequested`, and the preview hides it when it stops. While it is active, the keys
// of PreviewShortcuts drive the glasses (arrows, Return, Escape, a long press of the space bar,
// Ctrl+V), printable text is typed on them, and a few keys act on the window (full screen, the
// statistics line); it takes them before any of its controls or its picture surface do. Local
// files dropped on it are reported; anything else dropped is refused with the reason.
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
    // Text typed while the glasses can be controlled: a key's text or an input method's.
    std::function<void(QString)> typeText;
    std::function<void()> paste;
    std::function<void()> toggleStatistics;
    // Local files dropped, in the order given.
    std::function<void(QStringList)> dropFiles;
    // A drag that will not be taken, with the reason to show.
    std::function<void(QString)> dropRefused;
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
    void type(const QString& text);
    void inputMethod(QInputMethodEvent& event);
    void drag(QEvent& event);

    // Whether the drag over the window carries what a drop would take.
    bool dragAccepted = false;

    bool wasFullScreen = false;
};
