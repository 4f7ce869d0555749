#pragma once

#include <QWidget>
#include <functional>

class PreviewDockButton;
class QLabel;

// The hint lines below the dock: how the glasses are driven from the picture, with the buttons
// that open the guide and the list of shortcuts, and the keyboard's keys when the window is tall
// enough. Main thread.
class PreviewHints : public QWidget {
public:
    explicit PreviewHints(QWidget* parent);

    // The guide button was clicked; may be empty.
    std::function<void()> openGuide;
    std::function<void()> openShortcuts;

    // The hints for whether the glasses can be controlled (`ready`) and the picture `shown`.
    void present(bool ready, bool shown, bool fullScreen);
    void enableGuide(bool on);

private:
    QLabel* gesture = nullptr;
    QLabel* keys = nullptr;
    PreviewDockButton* guideButton = nullptr;
    PreviewDockButton* shortcutsButton = nullptr;
};
