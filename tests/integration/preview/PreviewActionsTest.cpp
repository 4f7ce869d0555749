// What the preview window reports through its actions for what a user does to it: the mouse's
// buttons, typing and pasting, dropped files; and what it shows of its own: the title with the
// glasses' name, the statistics line, the shortcuts sheet. The real window and GL picture under
// the private X display, driven with Qt's own events, read through the accessibility tree.
#include "ClippedTexts.h"
#include "PreviewPictures.h"
#include "platform/Settings.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewShortcuts.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewView.h"
#include "services/ProjectionLanguage.h"
#include "support/TestSupport.h"
#include "support/XWindows.h"

#include <QAccessible>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

// Readable failure messages: gtest would print the UTF-16 bytes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
// gtest finds PrintTo by argument-dependent lookup, which for Qt's types looks in the global
// namespace, so this stands outside the unnamed one below. Items are joined without quotes: an
// item with a comma in it reads as two, and a list holding one empty string prints as [], like an
// empty list.
void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace {

// Every test runs in a process of its own (ctest), so the language is chosen here, before the
// first text is translated.
class PreviewActionsTest : public testing::TestWithParam<const char*> {
protected:
    // Builds a window with its actions replaced by recorders, so a test drives the window with
    // events and then compares `said`. The order matters: the language is set before the window
    // creates its texts, and the actions are in place before it is shown. A failed assertion or a
    // skip here keeps the test body from running, so the bodies use `view` and picture()
    // unchecked.
    void SetUp() override {
        if (!PreviewPictures::haveDisplay()) {
            GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        }
        // The parameter is the language code itself, "zh" or "en". The assertion after it stops
        // the test if the setting did not take effect, since the expected texts are chosen by
        // isEnglish().
        Settings::setText(QStringLiteral("ProjectionLanguage"), QString::fromLatin1(GetParam()));
        ASSERT_EQ(ProjectionLanguage::isEnglish(), QLatin1String(GetParam()) == "en");
        view = CapturePreview::create(false);
        ASSERT_TRUE(view) << "no OpenGL 3.3 / ES 3.0 render context";
        auto& actions = view->actions;
        // The position is dropped. Anything other than down or up is written as a move, so an
        // unexpected move breaks the exact list comparisons in the tests.
        actions.touch = [this](TouchAction action, QPointF) {
            said << (action == TouchAction::down ? "touch down"
                     : action == TouchAction::up ? "touch up"
                                                 : "touch move");
        };
        // A swipe gets a suffix, so an expected "key right" also says that the key was not sent as
        // a swipe. A key other than the first three is recorded as "confirm".
        actions.templeKey = [this](TempleKey key, bool asSwipe) {
            const char* names[] = {"back", "left", "right", "confirm"};
            const auto index = key == TempleKey::back    ? 0
                               : key == TempleKey::left  ? 1
                               : key == TempleKey::right ? 2
                                                         : 3;
            said << QStringLiteral("key %1%2").arg(names[index], asSwipe ? " swipe" : "");
        };
        // An app is in front: the left button touches.
        actions.templeMode = [](std::function<void(std::optional<bool>)> reply) { reply(false); };
        actions.home = [this] { said << "home"; };
        actions.wake = [this] { said << "wake"; };
        actions.text = [this](QString text) { said << "text " + text; };
        actions.paste = [this](QString text) { said << "paste " + text; };
        // One drop makes one entry however many files it holds, with the paths in the order
        // reported; two separate reports would show as two entries.
        actions.dropFiles = [this](QStringList paths) { said << "drop " + paths.join('|'); };
        view->show();
        view->showFirstFrame(false);
        // With true as the first argument, input is passed on; the tests pass false later to check
        // that it stops.
        view->showControl(true, true);
        // Exposed, and laid out to the size the clicks below land in: a click released outside
        // the picture counts for nothing.
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            // picture() may still be null in the first rounds, hence the check before it is used.
            // The size covers the points used below: the farthest inside the picture are x = 260
            // and y = 110, so a case meant to end inside cannot fall outside on a small window.
            return picture() && picture()->isExposed() && picture()->width() > 300 &&
                   picture()->height() > 200;
        }));
    }

    PreviewWindow& window() const { return view->window(); }
    // The picture is a QWindow under the window's native handle, not a child widget, so it is
    // looked up there. It is null if there is no such child.
    GLPreviewView* picture() const { return window().windowHandle()->findChild<GLPreviewView*>(); }

    // Sends press, move and release straight to the picture, whatever lies on top of it. sendEvent
    // returns after the event is handled, so `said` can be read at once if the action is called
    // directly. The same point serves as local and global position.
    void click(Qt::MouseButton button, QPointF from, QPointF to) {
        for (const auto& [type, at] :
             {std::pair{QEvent::MouseButtonPress, from}, std::pair{QEvent::MouseMove, to},
              std::pair{QEvent::MouseButtonRelease, to}}) {
            // A click on the spot has no move at all, which is why the left click expects just
            // down and up.
            if (type == QEvent::MouseMove && at == from) {
                continue;
            }
            // Follows Qt's convention: a move names no button of its own but lists the one held,
            // and a release names its button but no longer lists it as held.
            QMouseEvent event(type, at, at, type == QEvent::MouseMove ? Qt::NoButton : button,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(picture(), &event);
        }
    }
    // A key as Qt hands it to the window.
    void key(QEvent::Type type, int code, const QString& text, ulong milliseconds = 0,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        // The constructor takes no time, so the timestamp is set separately. The space key's tests
        // rest on it: a hold of 600 ms is simulated by two timestamps, without waiting.
        QKeyEvent event(type, code, modifiers, text, repeat);
        event.setTimestamp(milliseconds);
        QCoreApplication::sendEvent(window().windowHandle(), &event);
    }
    // Sends no release, and the time stays 0, so it suits keys that act on the press. The space
    // key needs key() with a press and a release.
    void press(int code, const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               bool repeat = false) {
        key(QEvent::KeyPress, code, text, 0, modifiers, repeat);
    }
    // Whether the window takes the drag over it, and then the drop.
    bool drop(const QList<QUrl>& urls) {
        // The events hold a pointer to the data and do not own it, so it has to outlive both of
        // them.
        QMimeData data;
        data.setUrls(urls);
        const QPointF at(100, 100);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window().windowHandle(), &enter);
        // A drag refused on entry gets no drop, as with a real drag source. The result is then
        // false, the same as for a refused drop.
        if (!enter.isAccepted()) {
            return false;
        }
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        QCoreApplication::sendEvent(window().windowHandle(), &dropped);
        // Both copy and move are offered, and the window must settle on copy: after a move the
        // source may delete the user's original files.
        return dropped.isAccepted() && dropped.dropAction() == Qt::CopyAction;
    }

    std::unique_ptr<CapturePreview> view;
    // What the actions reported, in order. Tests clear it before a step whose reports they compare
    // on their own.
    QStringList said;
};

// Depth first, a node before its children. The first match is returned even if it is invisible; a
// null root, or a null child further down, simply gives no match.
QAccessibleInterface* accessibleNamed(QAccessibleInterface* root, const QString& name) {
    if (!root) {
        return nullptr;
    }
    if (root->text(QAccessible::Name) == name) {
        return root;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = accessibleNamed(root->child(i), name)) {
            return found;
        }
    }
    return nullptr;
}

// The names of the showing nodes under `root`, in tree order.
QStringList shownNames(QAccessibleInterface* root) {
    // An invisible node hides its whole subtree, while a showing node without a name is left out
    // but its children are still visited. The tree order is relied on by the shortcuts test, which
    // expects a description right after its input.
    QStringList names;
    if (!root || root->state().invisible) {
        return names;
    }
    if (!root->text(QAccessible::Name).isEmpty()) {
        names << root->text(QAccessible::Name);
    }
    for (int i = 0; i < root->childCount(); ++i) {
        names << shownNames(root->child(i));
    }
    return names;
}

// The first node of that name decides: false if there is none or if it is invisible. The name must
// match whole, so a statistics line with other figures does not count.
bool showsInTree(QWidget* window, const QString& name) {
    QAccessibleInterface* found =
        accessibleNamed(QAccessible::queryAccessibleInterface(window), name);
    return found && !found->state().invisible;
}

} // namespace

TEST_P(PreviewActionsTest, EachMouseButtonClickReportsItsActionOnceAndOnlyTheLeftOneTouches) {
    struct Case {
        const char* name;
        Qt::MouseButton button;
        QPointF to;
        QStringList expected;
    };
    // All start at (100, 100). The right click drifts by 2 and 1 pixels and still counts, while
    // drags of 160 pixels across or 60 up report nothing. A release at y = -5 lies above the
    // picture's top edge.
    const Case cases[] = {
        {"left click", Qt::LeftButton, {100, 100}, {"touch down", "touch up"}},
        {"right click", Qt::RightButton, {102, 101}, {"key back"}},
        {"middle click", Qt::MiddleButton, {100, 100}, {"home"}},
        {"right drag", Qt::RightButton, {260, 110}, {}},
        {"middle drag", Qt::MiddleButton, {100, 40}, {}},
        {"right press released off the picture", Qt::RightButton, {100, -5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        click(c.button, {100, 100}, c.to);
        EXPECT_EQ(said, c.expected);
    }
    // Two right clicks are two Backs, not a double click.
    said.clear();
    // Both clicks go out with no pause between them, so a second one swallowed or merged with the
    // first would leave a single entry.
    click(Qt::RightButton, {100, 100}, {100, 100});
    click(Qt::RightButton, {100, 100}, {100, 100});
    EXPECT_EQ(said, (QStringList{"key back", "key back"}));

    // While the glasses cannot be controlled, nothing goes out.
    view->showControl(false, true);
    // Cleared after control is taken away, so that just the clicks below are judged.
    said.clear();
    click(Qt::RightButton, {100, 100}, {100, 100});
    click(Qt::MiddleButton, {100, 100}, {100, 100});
    EXPECT_EQ(said, QStringList{});
}

TEST_P(PreviewActionsTest, PrintableKeysTypeTheirTextWhileTheMappedKeysKeepTheirMeaning) {
    struct Case {
        const char* name;
        int code;
        QString text;
        Qt::KeyboardModifiers modifiers;
        QStringList expected;
    };
    // The text typed comes from the event's text, not its key code: "ж" arrives with an unknown
    // key and is still typed. Ctrl together with Alt types, but Ctrl alone, Ctrl+Shift and Meta do
    // not, even where the text is a printable "A" or "a". Tab and Backspace carry control
    // characters and report nothing.
    const Case cases[] = {
        {"a letter", Qt::Key_A, "a", Qt::NoModifier, {"text a"}},
        {"a capital", Qt::Key_A, "A", Qt::ShiftModifier, {"text A"}},
        {"a digit on the keypad", Qt::Key_7, "7", Qt::KeypadModifier, {"text 7"}},
        {"punctuation", Qt::Key_Comma, ",", Qt::NoModifier, {"text ,"}},
        {"a letter of another layout", Qt::Key_unknown, "ж", Qt::NoModifier, {"text ж"}},
        {"AltGr on Windows", Qt::Key_At, "@", Qt::ControlModifier | Qt::AltModifier, {"text @"}},
        {"Return", Qt::Key_Return, "\r", Qt::NoModifier, {"key confirm"}},
        {"keypad Enter", Qt::Key_Enter, "\r", Qt::KeypadModifier, {"key confirm"}},
        {"the right arrow", Qt::Key_Right, "", Qt::KeypadModifier, {"key right"}},
        {"Escape", Qt::Key_Escape, "\x1b", Qt::NoModifier, {"key back"}},
        {"Tab", Qt::Key_Tab, "\t", Qt::NoModifier, {}},
        {"Backspace", Qt::Key_Backspace, "\b", Qt::NoModifier, {}},
        {"Ctrl+A", Qt::Key_A, "\x01", Qt::ControlModifier, {}},
        {"Ctrl+Shift+A", Qt::Key_A, "A", Qt::ControlModifier | Qt::ShiftModifier, {}},
        {"Meta+A", Qt::Key_A, "a", Qt::MetaModifier, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        press(c.code, c.text, c.modifiers);
        EXPECT_EQ(said, c.expected);
    }

    // A held letter types again with every repeat; a held arrow sends one key.
    said.clear();
    // One press and two repeats of the letter give three texts; the arrow's press and repeat give
    // one key.
    press(Qt::Key_B, "b");
    press(Qt::Key_B, "b", Qt::NoModifier, true);
    press(Qt::Key_B, "b", Qt::NoModifier, true);
    press(Qt::Key_Left, "");
    press(Qt::Key_Left, "", Qt::NoModifier, true);
    EXPECT_EQ(said, (QStringList{"text b", "text b", "text b", "key left"}));

    // A character composed from a dead key, or an input method's text, comes committed.
    said.clear();
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("é"));
    QCoreApplication::sendEvent(picture(), &composed);
    // This event carries text still being composed and commits nothing, so it must add no entry;
    // just the "é" before it is reported.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(picture(), &composing);
    EXPECT_EQ(said, QStringList{"text é"});
    // Qt asks this of the object with the focus before it brings in an input method. Without a
    // true answer composed text would not arrive in real use, although the events sent directly
    // above would still work.
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(picture(), &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool()) << "the picture must take input methods";

    // A short space press types a space; a long one wakes the assistant and types nothing.
    struct Space {
        const char* name;
        ulong held;
        QStringList expected;
    };
    // The expected text has two spaces: one from the "text " prefix and one that was typed. The
    // holds of 490 and 600 ms lie on either side of the half second at which a space turns into a
    // wake.
    const Space spaces[] = {
        {"held 0.1 s", 100, {"text  "}},
        {"held 0.49 s", 490, {"text  "}},
        {"held 0.6 s", 600, {"wake"}},
    };
    // Simulated milliseconds. The presses fall at 1000, 6000 and 11000, far enough apart that no
    // hold runs into the next; the last space below uses 16000.
    ulong now = 1000;
    for (const Space& c : spaces) {
        SCOPED_TRACE(c.name);
        said.clear();
        key(QEvent::KeyPress, Qt::Key_Space, " ", now);
        // A repeat arrives while the key is held, as from a real keyboard. Unlike a letter's it
        // must type nothing, since whether this is a space or a wake is known just at the release.
        key(QEvent::KeyPress, Qt::Key_Space, " ", now + 50, Qt::NoModifier, true);
        key(QEvent::KeyRelease, Qt::Key_Space, " ", now + c.held);
        EXPECT_EQ(said, c.expected);
        now += 5000;
    }

    // Nothing is typed while a sheet is open, or while the glasses cannot be controlled.
    said.clear();
    // Shown with show(), not exec(), so the test goes on while the sheet is open. As a
    // window-modal child it stands for any sheet of the preview.
    auto* sheet = new QDialog(&window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    press(Qt::Key_A, "a");
    QInputMethodEvent underSheet;
    underSheet.setCommitString(QStringLiteral("é"));
    QCoreApplication::sendEvent(picture(), &underSheet);
    // The sheet goes before control is taken away, so the keys after it test the lack of control
    // by itself. The one comparison at the end covers both halves.
    delete sheet;
    view->showControl(false, true);
    press(Qt::Key_A, "a");
    key(QEvent::KeyPress, Qt::Key_Space, " ", now);
    key(QEvent::KeyRelease, Qt::Key_Space, " ", now + 100);
    EXPECT_EQ(said, QStringList{});
}

TEST_P(PreviewActionsTest, CtrlVPastesTheClipboardTextAndCtrlITogglesTheStatisticsLine) {
    QGuiApplication::clipboard()->setText(QStringLiteral("你好, glasses"));
    // With Ctrl held the key's text is a control character, here 0x16, not "v". The second press
    // is a repeat and must not paste again.
    press(Qt::Key_V, "\x16", Qt::ControlModifier);
    press(Qt::Key_V, "\x16", Qt::ControlModifier, true);
    EXPECT_EQ(said, QStringList{"paste 你好, glasses"});
    said.clear();
    // With an empty clipboard the action must not be called at all; a call with empty text would
    // show as "paste ".
    QGuiApplication::clipboard()->clear();
    press(Qt::Key_V, "\x16", Qt::ControlModifier);
    EXPECT_EQ(said, QStringList{}) << "nothing to paste";

    const bool english = ProjectionLanguage::isEnglish();
    // The figures are rounded to whole numbers: 59.6 frames become 60 and 33.5 ms become 34.
    const QString line = english ? QStringLiteral("60 fps · latency 34 ms · dropped 2")
                                 : QStringLiteral("60 帧/秒 · 延迟 34 毫秒 · 丢帧 2");
    // A latency that is not known is shown as a dash, not as 0, while a rate of 0 is shown as it
    // is.
    const QString noLatency = english ? QStringLiteral("0 fps · latency — · dropped 5")
                                      : QStringLiteral("0 帧/秒 · 延迟 — · 丢帧 5");
    // Off by default; hidden, it keeps the figures it is given.
    view->showStatistics({59.6, 33.5, 2});
    EXPECT_FALSE(showsInTree(&window(), line));
    // The figures were given while the line was hidden and are not given again, so finding them
    // now shows that they were kept.
    press(Qt::Key_I, "\x09", Qt::ControlModifier);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return showsInTree(&window(), line); }))
        << shownNames(QAccessible::queryAccessibleInterface(&window())).join(", ").toStdString();
    // New figures while the line is showing must replace the text without another toggle.
    view->showStatistics({0, std::nullopt, 5});
    EXPECT_TRUE(TestSupport::waitUntil([&] { return showsInTree(&window(), noLatency); }));
    // A real click on the line is the picture's.
    const auto* shown = window().findChild<QLabel*>(QStringLiteral("statisticsLine"));
    ASSERT_TRUE(shown);
    // The label lies over the picture, and click() would bypass it by sending to the picture
    // directly. The X server is used instead, so the point has to be in screen coordinates.
    const QPoint at = shown->mapToGlobal(shown->rect().center());
    XWindows::xdotool({QStringLiteral("mousemove"), QString::number(at.x()),
                       QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    // The click comes back through the X server and the event loop, hence the wait. The exact
    // comparison after it also shows that moving the pointer there, with no button down, reported
    // no touch move.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return said.size() == 2; }))
        << said.join(", ").toStdString();
    EXPECT_EQ(said, (QStringList{"touch down", "touch up"}));
    said.clear();
    // It toggles even while the glasses cannot be controlled, once per press.
    view->showControl(false, true);
    press(Qt::Key_I, "\x09", Qt::ControlModifier);
    // If the repeat toggled too, the line would come back and the wait for it to disappear would
    // fail.
    press(Qt::Key_I, "\x09", Qt::ControlModifier, true);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !showsInTree(&window(), noLatency); }));
    EXPECT_TRUE(said.isEmpty()) << said.join(", ").toStdString();
}

TEST_P(PreviewActionsTest, TheTitleNamesTheGlassesWhenTheirNameIsKnown) {
    const QString general = localized(QStringLiteral("眼镜屏幕 · Qorvi Tavik 无线投屏"));
    EXPECT_EQ(window().windowTitle(), general);
    view->showGlassesName(QStringLiteral("Tavik X1"));
    EXPECT_EQ(window().windowTitle(), ProjectionLanguage::isEnglish()
                                          ? QStringLiteral("Tavik X1 · Qorvi Tavik Wireless Cast")
                                          : QStringLiteral("Tavik X1 · Qorvi Tavik 无线投屏"));
    // The first round goes from a known name back to the general title. The second checks that a
    // name of blanks counts as none and does not leave a title starting with an empty name.
    for (const QString& none : {QString(), QStringLiteral("  ")}) {
        view->showGlassesName(none);
        EXPECT_EQ(window().windowTitle(), general);
    }
}

TEST_P(PreviewActionsTest, TheShortcutsSheetOpensFromTheDockAndListsEveryShortcut) {
    // Found by its translated name in the accessibility tree, as a screen reader would find it, so
    // the button's label is tested along with it.
    QAccessibleInterface* button = accessibleNamed(QAccessible::queryAccessibleInterface(&window()),
                                                   localized(QStringLiteral("快捷键")));
    ASSERT_TRUE(button);
    // Opened from the window at its narrowest.
    const int narrowest = window().minimumWidth();
    window().resize(narrowest, window().height());
    // The window system applies the new size later; opening the sheet earlier could lay it out for
    // the wider window.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window().width() == narrowest; }));
    // The sheet is worth reading before the glasses can be controlled.
    view->showControl(false, true);
    // Pressed through its accessible action, so neither the button's place in the dock nor the
    // mouse matters.
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QDialog* sheet = nullptr;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        sheet = window().findChild<QDialog*>();
        return sheet && sheet->isVisible();
    }));
    // It lies within the window, every text whole.
    const auto text = [](QRect rect) {
        return QStringLiteral("%1x%2 at %3,%4")
            .arg(rect.width())
            .arg(rect.height())
            .arg(rect.x())
            .arg(rect.y())
            .toStdString();
    };
    // A dialog is a window of its own, so both rectangles are in screen coordinates and can be
    // compared directly.
    EXPECT_TRUE(window().geometry().contains(sheet->geometry()))
        << "sheet " << text(sheet->geometry()) << ", window " << text(window().geometry());
    EXPECT_EQ(clippedTexts(*sheet), std::vector<std::string>{});
    const QStringList names = shownNames(QAccessible::queryAccessibleInterface(sheet));
    for (const PreviewShortcuts::Shortcut& shortcut : PreviewShortcuts::all()) {
        // Each row: how it is given, then what it does.
        const QString input = PreviewShortcuts::inputText(shortcut);
        const auto at = std::find(names.begin(), names.end(), input);
        // This check has to come before the next one: stepping past the end of the list would be
        // undefined. The one after it covers an input that is the last name, with no description
        // following.
        ASSERT_NE(at, names.end()) << input.toStdString();
        ASSERT_NE(at + 1, names.end());
        EXPECT_EQ(*(at + 1), localized(shortcut.does)) << input.toStdString();
    }
    // The keys as this platform names them.
    for (const char* keys : {"Ctrl+Shift+S", "Ctrl+Shift+R", "F11 / Meta+Ctrl+F", "Ctrl+I",
                             "Ctrl+V", "Return / Enter", "Esc", "Left", "Right"}) {
        // The loop above compares the sheet with the table it is built from, so a wrong key in the
        // table would pass there. These fixed texts would catch it.
        EXPECT_TRUE(names.contains(QString::fromLatin1(keys))) << keys;
    }
    for (const char* gesture : {"右键单击画面", "中键单击画面", "长按空格约半秒后松开"}) {
        EXPECT_TRUE(names.contains(localized(QString::fromUtf8(gesture)))) << gesture;
    }
    if (ProjectionLanguage::isEnglish()) {
        // Matches a Chinese character anywhere in a name, so a text that is translated just in
        // part is caught too. In the Chinese run such names are expected.
        const QRegularExpression chinese(QStringLiteral("\\p{Han}"));
        EXPECT_EQ(names.filter(chinese), QStringList{}) << "untranslated";
    }
    // Typing is refused under it.
    view->showControl(true, true);
    // Control was given back just before, so the open sheet alone accounts for the silence.
    press(Qt::Key_A, "a");
    EXPECT_TRUE(said.isEmpty());
    sheet->reject();
    // findChild also finds hidden dialogs, so closing must delete the sheet and not merely hide
    // it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !window().findChild<QDialog*>(); }));
}

TEST_P(PreviewActionsTest, LocalFilesDroppedAreReportedAndAnythingElseIsRefusedWithTheReason) {
    const QString folder = TestSupport::scratchFolder() + QStringLiteral("/drops");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The space in the name shows that the path is reported decoded: taken from the URL's encoded
    // form it would read %20.
    const QString apk = folder + QStringLiteral("/app one.apk");
    const QString photo = folder + QStringLiteral("/photo.jpg");
    // The files are empty but must exist, as a path that is not there is refused below.
    for (const QString& path : {apk, photo}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(drop({QUrl::fromLocalFile(apk), QUrl::fromLocalFile(photo)}));
    // Two files in one drop are reported by one call, as plain paths in the order dropped.
    EXPECT_EQ(said, QStringList{"drop " + apk + "|" + photo});
    EXPECT_EQ(view->noticeText(), QString());

    const QString notLocal = localized(QStringLiteral("只能拖入这台电脑上的文件"));
    const QString aFolder = localized(QStringLiteral("不能拖入文件夹，请拖入文件"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QString notice;
    };
    // One folder is enough to refuse the whole drop, even beside a file that would be accepted
    // alone. A local path with no file behind it gets the same reason as a web address, and so
    // does an empty list.
    const Case cases[] = {
        {"a web address", {QUrl(QStringLiteral("https://example.com/app.apk"))}, notLocal},
        {"a file that is not there", {QUrl::fromLocalFile(folder + "/gone.apk")}, notLocal},
        {"a folder", {QUrl::fromLocalFile(folder)}, aFolder},
        {"a file with a folder", {QUrl::fromLocalFile(apk), QUrl::fromLocalFile(folder)}, aFolder},
        {"no files at all", {}, notLocal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        // Several cases expect the same notice, so the old one is emptied first; otherwise a case
        // that posted nothing could pass on the text left by an earlier one.
        view->postNotice(QString());
        EXPECT_FALSE(drop(c.urls));
        EXPECT_EQ(said, QStringList{});
        EXPECT_EQ(view->noticeText(), c.notice);
    }
}

// Runs each test once per language. The parameter also ends the test's name, as in ".../zh", so a
// failure shows its language; gtest allows just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Language, PreviewActionsTest, testing::Values("zh", "en"),
                         [](const auto& info) { return std::string(info.param); });
