/*
 * Holds the shortcut table and the lookups over it, from a key press to its action and from an
 * action to its keys or their text. The lookups all read the table from `all`, so a change to an
 * entry reaches key handling and displayed text together.
 */
#include "preview/PreviewShortcuts.h"

#include "services/ProjectionLanguage.h"

#include <QStringList>
#include <algorithm>

namespace PreviewShortcuts {

// Built on the first call and kept for the rest of the program, so references into it stay valid.
const std::vector<Shortcut>& all() {
    using A = Action;
    static const std::vector<Shortcut> table{
        {A::screenshot,
         false,
         QStringLiteral("截图"),
         {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_S)},
         {}},
        {A::record,
         false,
         QStringLiteral("开始或停止录制"),
         {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_R)},
         {}},
        {A::fullScreen,
         false,
         QStringLiteral("切换全屏"),
         {QKeySequence(Qt::Key_F11), QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F)},
         {}},
        {A::statistics,
         false,
         QStringLiteral("显示或隐藏帧率和延迟"),
         {QKeySequence(Qt::CTRL | Qt::Key_I)},
         {}},
        {A::left, true, QStringLiteral("向左选择或调节"), {QKeySequence(Qt::Key_Left)}, {}},
        {A::right, true, QStringLiteral("向右选择或调节"), {QKeySequence(Qt::Key_Right)}, {}},
        {A::confirm,
         true,
         QStringLiteral("确认"),
         {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
         {}},
        {A::back, true, QStringLiteral("返回"), {QKeySequence(Qt::Key_Escape)}, {}},
        {A::assistant,
         true,
         QStringLiteral("唤醒 AI 助手"),
         {QKeySequence(Qt::Key_Space)},
         QStringLiteral("长按空格约半秒后松开")},
        {A::typing,
         true,
         QStringLiteral("在眼镜上输入文字"),
         {},
         QStringLiteral("字母、数字、标点和短按空格")},
        {A::paste,
         true,
         QStringLiteral("把电脑剪贴板里的文字粘贴到眼镜上"),
         {QKeySequence(Qt::CTRL | Qt::Key_V)},
         {}},
        {A::pointerBack, true, QStringLiteral("返回"), {}, QStringLiteral("右键单击画面")},
        {A::pointerHome,
         true,
         QStringLiteral("回到眼镜主屏幕"),
         {},
         QStringLiteral("中键单击画面")},
    };
    return table;
}

// The key and its modifiers must match exactly, and the first entry in table order wins. F11 gives
// `fullScreen`, while a plain letter matches no entry and gives nothing, as typing lists no keys.
std::optional<Action> action(QKeyCombination key) {
    for (const Shortcut& shortcut : all()) {
        if (std::any_of(shortcut.keys.begin(), shortcut.keys.end(), [&](const QKeySequence& keys) {
                // A sequence of several presses cannot match a single one.
                return keys.count() == 1 && keys[0] == key;
            })) {
            return shortcut.action;
        }
    }
    return std::nullopt;
}

const std::vector<QKeySequence>& keys(Action action) {
    // A lasting empty list, so that a reference can be returned even for an action without an
    // entry.
    static const std::vector<QKeySequence> none;
    const auto& table = all();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Shortcut& entry) { return entry.action == action; });
    return found == table.end() ? none : found->keys;
}

// Full screen yields its two sequences joined by the separator; an action without keys yields an
// empty text.
QString keysText(Action action) {
    QStringList texts;
    for (const QKeySequence& sequence : keys(action)) {
        texts << sequence.toString(QKeySequence::NativeText);
    }
    return texts.join(QStringLiteral(" / "));
}

// The gesture wins even where keys exist: `assistant` lists Space but is described as a long
// press.
QString inputText(const Shortcut& shortcut) {
    return shortcut.gesture.isEmpty() ? keysText(shortcut.action) : localized(shortcut.gesture);
}

} // namespace PreviewShortcuts
