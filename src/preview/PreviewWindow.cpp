#include "preview/PreviewWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QWindow>

namespace {

// A press this long wakes the assistant on release.
constexpr double assistantHold = 0.5;

// Shift, Control, Alt and Meta only: the keypad flag of arrows and Enter does not count.
Qt::KeyboardModifiers modifiers(const QKeyEvent& event) {
    return event.modifiers() &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

std::optional<TempleKey> templeKey(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return TempleKey::confirm;
    case Qt::Key_Escape:
        return TempleKey::back;
    case Qt::Key_Left:
        return TempleKey::left;
    case Qt::Key_Right:
        return TempleKey::right;
    default:
        return std::nullopt;
    }
}

} // namespace

PreviewWindow::PreviewWindow() {
    setWindowFlag(Qt::Window);
    resize(720, 650);
    // Keys go to whichever surface has focus, the picture's native window included: they are
    // taken where Qt hands them to a window, before any control sees them.
    qApp->installEventFilter(this);
}

PreviewWindow::~PreviewWindow() {
    qApp->removeEventFilter(this);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (closeRequested) {
        closeRequested();
    }
}

bool PreviewWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) {
        spaceDownAt.reset();
        if (resignedKey) {
            resignedKey();
        }
    }
    return QWidget::event(event);
}

bool PreviewWindow::ownsWindow(QObject* object) const {
    const QWindow* own = windowHandle();
    for (auto* window = qobject_cast<QWindow*>(object); own && window; window = window->parent()) {
        if (window == own) {
            return true;
        }
    }
    return false;
}

bool PreviewWindow::sheetOpen() const {
    const auto dialogs = findChildren<QDialog*>();
    return std::any_of(dialogs.begin(), dialogs.end(),
                       [](const QDialog* dialog) { return dialog->isVisible(); });
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !ownsWindow(watched)) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(*event);
    return type == QEvent::KeyRelease ? keyRelease(key) : handleProjectionKey(key);
}

bool PreviewWindow::keyRelease(const QKeyEvent& event) {
    // A held key's repeats come as release and press pairs marked as repeats: only the real
    // release ends the press.
    if (event.key() != Qt::Key_Space || event.isAutoRepeat() || !spaceDownAt) {
        return false;
    }
    const double downAt = *std::exchange(spaceDownAt, std::nullopt);
    const double upAt = double(event.timestamp()) / 1000;
    if (controlsGlasses && !sheetOpen() && modifiers(event) == Qt::NoModifier &&
        upAt - downAt >= assistantHold && wakeAssistant) {
        wakeAssistant();
    }
    return true;
}

bool PreviewWindow::handleProjectionKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || sheetOpen()) {
        return false;
    }
    const Qt::KeyboardModifiers held = modifiers(event);
    if (held != Qt::NoModifier) {
        // Control + Meta is Qt's name for Control + Command on a Mac.
        if (held != (Qt::ControlModifier | Qt::MetaModifier) || event.key() != Qt::Key_F) {
            return false;
        }
        if (!event.isAutoRepeat()) {
            toggleFullScreen();
        }
        return true;
    }
    if (event.key() == Qt::Key_F11) {
        if (!event.isAutoRepeat()) {
            toggleFullScreen();
        }
        return true;
    }
    if (!controlsGlasses || !handleTempleKey) {
        return false;
    }
    if (const std::optional<TempleKey> key = templeKey(event.key())) {
        // Holding a key sends one press, not a stream.
        if (!event.isAutoRepeat()) {
            handleTempleKey(*key);
        }
        return true;
    }
    if (event.key() == Qt::Key_Space) {
        if (!event.isAutoRepeat()) {
            spaceDownAt = double(event.timestamp()) / 1000;
        }
        return true;
    }
    return false;
}

void PreviewWindow::toggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
}
