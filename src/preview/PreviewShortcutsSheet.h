#pragma once

#include <QDialog>

// The sheet that lists every shortcut of the preview (PreviewShortcuts): what each does and the
// keys or clicks that give it, the window's own first and those for the glasses after them.
// Window-modal; deletes itself once closed. Main thread.
class PreviewShortcutsSheet : public QDialog {
public:
    explicit PreviewShortcutsSheet(QWidget* window);
};
