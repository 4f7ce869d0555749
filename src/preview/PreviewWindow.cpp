#include "preview/PreviewWindow.h"

#include "preview/PreviewShortcuts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDropEvent>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QUrl>
#include <QWindow>
#include <algorithm>

namespace {

// A press this long wakes the assistant on release.
constexpr double assistantHold = 0.5;

// Shift, Control, Alt and Meta only: the keypad flag of arrows and Enter does not count.
Qt::KeyboardModifiers modifiers(const QKeyEvent& event) {
    return event.modifiers() &
           (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

std::optional<TempleKey> templeKey(PreviewShortcuts::Action action) {
    using A = PreviewShortcuts::Action;
    switch (action) {
    case A::confirm:
        return TempleKey::confirm;
    case A::back:
        return TempleKey::back;
    case A::left:
        return TempleKey::left;
    case A::right:
        return TempleKey::right;
    default:
        return std::nullopt;
    }
}

// Text a key types: printable characters only (not Return, Tab, Escape, Backspace), and never
// with Ctrl or Meta held, which make shortcuts. With Alt as well they are AltGr on Windows.
bool typesText(const QKeyEvent& event, Qt::KeyboardModifiers held) {
    if ((held & (Qt::ControlModifier | Qt::MetaModifier)) && !(held & Qt::AltModifier)) {
        return false;
    }
    const QString text = event.text();
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate() || c.category() == QChar::Other_Format;
    });
}

// The local files a drop carries, or why it is refused: all of them or none.
struct Dropped {
    QStringList paths;
    QString refusal;
};

Dropped dropped(const QMimeData* data) {
    Dropped result;
    const QList<QUrl> urls = data ? data->urls() : QList<QUrl>();
    for (const QUrl& url : urls) {
        const QFileInfo file(url.toLocalFile());
        if (!url.isLocalFile() || !file.exists()) {
            return {{}, QStringLiteral("只能拖入这台电脑上的文件")};
        }
        if (file.isDir()) {
            return {{}, QStringLiteral("不能拖入文件夹，请拖入文件")};
        }
        result.paths << file.absoluteFilePath();
    }
    if (result.paths.isEmpty()) {
        result.refusal = QStringLiteral("只能拖入这台电脑上的文件");
    }
    return result;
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

void PreviewWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isFullScreen() != wasFullScreen) {
        wasFullScreen = isFullScreen();
        if (fullScreenChanged) {
            fullScreenChanged(wasFullScreen);
        }
    }
}

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (resized) {
        resized();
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
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        break;
    default:
        return false;
    }
    if (!ownsWindow(watched)) {
        return false;
    }
    switch (event->type()) {
    case QEvent::KeyPress:
        return handleProjectionKey(static_cast<const QKeyEvent&>(*event));
    case QEvent::KeyRelease:
        return keyRelease(static_cast<const QKeyEvent&>(*event));
    case QEvent::InputMethod:
        inputMethod(static_cast<QInputMethodEvent&>(*event));
        return true;
    default:
        // Drags come to the window, or to the picture's own surface where the platform drags
        // per surface (Wayland): both are this window's.
        drag(*event);
        return true;
    }
}

void PreviewWindow::type(const QString& text) {
    if (controlsGlasses && !sheetOpen() && typeText) {
        typeText(text);
    }
}

void PreviewWindow::inputMethod(QInputMethodEvent& event) {
    // A composed character or an input method's text; what is still being composed is not
    // shown, the glasses get the result.
    if (!event.commitString().isEmpty()) {
        type(event.commitString());
    }
    event.accept();
}

void PreviewWindow::drag(QEvent& event) {
    auto& moved = static_cast<QDropEvent&>(event);
    if (event.type() == QEvent::DragMove) {
        moved.setAccepted(dragAccepted);
        if (dragAccepted) {
            moved.setDropAction(Qt::CopyAction);
        }
        return;
    }
    const Dropped files = dropped(moved.mimeData());
    dragAccepted = files.refusal.isEmpty();
    if (!dragAccepted) {
        // Said while the drag is still over the window, where the refused cursor shows.
        moved.ignore();
        if (dropRefused) {
            dropRefused(files.refusal);
        }
        return;
    }
    moved.setDropAction(Qt::CopyAction);
    moved.accept();
    if (event.type() == QEvent::Drop) {
        dragAccepted = false;
        if (dropFiles) {
            dropFiles(files.paths);
        }
    }
}

bool PreviewWindow::keyRelease(const QKeyEvent& event) {
    // A held key's repeats come as release and press pairs marked as repeats: only the real
    // release ends the press.
    if (event.key() != Qt::Key_Space || event.isAutoRepeat() || !spaceDownAt) {
        return false;
    }
    const double downAt = *std::exchange(spaceDownAt, std::nullopt);
    const double upAt = double(event.timestamp()) / 1000;
    if (!controlsGlasses || sheetOpen() || modifiers(event) != Qt::NoModifier) {
        return true;
    }
    // A long press wakes the assistant; a short one is a typed space.
    if (upAt - downAt < assistantHold) {
        type(QStringLiteral(" "));
    } else if (wakeAssistant) {
        wakeAssistant();
    }
    return true;
}

bool PreviewWindow::handleProjectionKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || sheetOpen()) {
        return false;
    }
    using A = PreviewShortcuts::Action;
    const Qt::KeyboardModifiers held = modifiers(event);
    const std::optional<A> action =
        PreviewShortcuts::action(QKeyCombination(held, Qt::Key(event.key())));
    // Keys that act do so once per press, however long they are held; typed text repeats as in
    // any text field. The window's own keys work even when the glasses cannot be controlled.
    const bool once = !event.isAutoRepeat();
    if (action == A::fullScreen) {
        if (once) {
            toggleFullScreen();
        }
        return true;
    }
    if (action == A::statistics) {
        if (once && toggleStatistics) {
            toggleStatistics();
        }
        return true;
    }
    if (!controlsGlasses) {
        return false;
    }
    if (const std::optional<TempleKey> key = action ? templeKey(*action) : std::nullopt) {
        if (!handleTempleKey) {
            return false;
        }
        if (once) {
            handleTempleKey(*key);
        }
        return true;
    }
    if (action == A::assistant) {
        // The release decides: a long press wakes the assistant, a short one types a space.
        if (once) {
            spaceDownAt = double(event.timestamp()) / 1000;
        }
        return true;
    }
    if (action == A::paste) {
        if (once && paste) {
            paste();
        }
        return true;
    }
    // Shift+Ctrl+S and the like reach their shortcuts; so does anything not typed.
    if (action || !typesText(event, held)) {
        return false;
    }
    type(event.text());
    return true;
}

void PreviewWindow::toggleFullScreen() {
    if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
}
