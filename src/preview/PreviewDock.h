#pragma once

#include "preview/PreviewViewMode.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class PreviewDockButton;
class QColor;
class QHBoxLayout;
class QLabel;

// The preview's dock of buttons below the picture: five groups in one row, or in two when the
// window is too narrow for one, and the recording badge the record button's cycle drives. It
// shows the state it is told and reports the user's clicks through `actions`. Main thread.
class PreviewDock : public QWidget {
public:
    // What the user asks for. Set once by the owner; each may be empty.
    struct Actions {
        // The audio button was switched, to its new state.
        std::function<void(bool)> audio;
        std::function<void()> screenshot;
        std::function<void()> record;
        std::function<void()> reveal;
        std::function<void()> firstPerson;
        std::function<void()> thirdPerson;
        std::function<void()> fullScreen;
        std::function<void()> end;
    };

    // The window never goes narrower, whatever the dock needs.
    static constexpr int minimumWindowWidth = 620;

    // Built inside `window`, whose shortcuts press the capture buttons and whose width decides the
    // rows; the owner places the dock and the badge.
    explicit PreviewDock(QWidget* window);

    Actions actions;

    // Shown in the status line while recording.
    QLabel* recordBadge() const { return badge; }

    // Picks one row or two for the window's width and keeps the window wide enough for two.
    void updateLayout();

    // Capture and the view buttons come on with the first frame (first person only with a
    // glasses camera).
    void showFirstFrame(bool firstPersonAvailable);
    // Each view button is on exactly in its own mode.
    void showViewButtonsOn(PreviewViewMode mode);
    // The view buttons' symbols and looks for a mode that differs from the one shown before.
    void presentViewMode(PreviewViewMode mode);
    void showAudio(bool enabled);
    void showFullScreen(bool isFull);

    // The record button's cycle.
    void showRecordingWaiting();
    void showRecordingStarted();
    void showRecordingTime(std::uint64_t seconds);
    void showRecordingSaving();
    void showRecordingIdle(bool enabled);
    // A file was saved: the reveal button shows its name.
    void showSaved(const QString& name);

private:
    PreviewDockButton* button(const QString& title, const QString& symbol, const QString& toolTip);
    void style(PreviewDockButton* button, const QColor& tint, const QColor& pillBackground,
               const QColor& pillBorder);
    void report(const std::function<void()>& action) const;

    PreviewDockButton* audioButton = nullptr;
    PreviewDockButton* screenshotButton = nullptr;
    PreviewDockButton* recordButton = nullptr;
    PreviewDockButton* revealButton = nullptr;
    PreviewDockButton* immersiveButton = nullptr;
    PreviewDockButton* thirdPersonButton = nullptr;
    PreviewDockButton* fullscreenButton = nullptr;
    PreviewDockButton* endButton = nullptr;
    QLabel* badge = nullptr;
    // The rows and the groups they hold; how many groups the upper row has.
    QHBoxLayout* upper = nullptr;
    QHBoxLayout* lower = nullptr;
    QWidget* lowerContainer = nullptr;
    std::vector<QWidget*> groups;
    int split = 0;
};
