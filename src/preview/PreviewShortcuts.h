#pragma once

#include <QKeyCombination>
#include <QKeySequence>
#include <QString>
#include <optional>
#include <vector>

// Every key and click the preview window answers to, and what it does: the one table that the
// window's key handling matches, the shortcuts sheet lists and the dock's tool tips name. Keys are
// in Qt's terms, where Ctrl is the Command key and Meta the Control key on macOS.
namespace PreviewShortcuts {

enum class Action {
    screenshot,
    record,
    fullScreen,
    statistics,
    left,
    right,
    confirm,
    back,
    assistant,
    typing,
    paste,
    pointerBack,
    pointerHome,
};

struct Shortcut {
    Action action;
    // Whether it goes to the glasses; otherwise the window acts on it.
    bool glasses;
    // What it does, a Chinese source text.
    QString does;
    // The keys that give it, the usual one first; none for clicks and typing.
    std::vector<QKeySequence> keys;
    // How the input is given when a plain key press does not say it (a held key, a click),
    // a Chinese source text; else empty.
    QString gesture;
};

const std::vector<Shortcut>& all();

// The action of a key press with these modifiers (Shift, Ctrl, Alt and Meta only), if any.
std::optional<Action> action(QKeyCombination key);

// The keys that give `action`; none for clicks and typing.
const std::vector<QKeySequence>& keys(Action action);

// The action's keys as this platform writes them ("Ctrl+Shift+S"), joined by " / ".
QString keysText(Action action);

// How the sheet names the input of `shortcut`: its gesture, shown, or else its keys.
QString inputText(const Shortcut& shortcut);

} // namespace PreviewShortcuts
