// The preview window's content: the picture with its waiting indicator, the dock of buttons
// below it (one row, or two when the window is narrow), the hints, the status line with the
// recording badge and the notice, the guide, and full screen.
#include "preview/CapturePreview.h"

#include "preview/PreviewWindow.h"
#include "render/GLPreviewView.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewDockButton.h"
#include "ui/PreviewDockGroup.h"
#include "ui/PreviewDockLayout.h"
#include "ui/PreviewElidedLabel.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

using P = ProjectionPalette;

// The keyboard hint needs this much height in the window.
constexpr int keyboardHintHeight = 535;
constexpr int dockButtonHeight = 36;
// The least width of the window in any case; updateDockLayout raises the limit when the dock needs
// more.
constexpr int minimumWidth = 620;

// The looks of dock buttons: tint, pill background, pill border (invalid: label colour, none).
struct Look {
    QColor tint;
    QColor pillBackground;
    QColor pillBorder;
};
// All three colours are default-constructed and so invalid, which selects the label colour and no
// pill.
const Look plainLook{};
const Look activeLook{QColor(Qt::white), P::rgb(0.13, 0.32, 0.64), P::rgb(0.45, 0.68, 1, 0.88)};
const Look dangerLook{P::rgb(1, 0.706, 0.659), P::rgb(0.231, 0.063, 0.082, 0.96),
                      P::rgb(0.925, 0.329, 0.2, 0.85)};

// The colour is set in the label's own palette, so it overrides the one inherited from the
// window's dark palette.
QLabel* label(QWidget* parent, const QFont& font, const QColor& colour) {
    auto* made = new QLabel(parent);
    made->setFont(font);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, colour);
    made->setPalette(palette);
    return made;
}

QFont systemFont(int size, QFont::Weight weight) {
    QFont font = ProjectionTypography::font(size, false);
    font.setWeight(weight);
    return font;
}

// A row that centres its content between two equal flexible spacers.
QHBoxLayout* centred(QLayout* content = nullptr) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    // Without content the row is just its two spacers.
    if (content) {
        row->addLayout(content);
    }
    row->addStretch(1);
    return row;
}

} // namespace

// Builds the whole window once, in an order that matters: the widgets, then their signals and
// looks, then the layouts that hold them, then the window's callbacks, and last the initial state.
// `picture` becomes the second page of the picture area.
void CapturePreview::configureWindow(QWidget* picture) {
    window_->setWindowTitle(localized(QStringLiteral("眼镜屏幕 · Qorvi Tavik 无线投屏")));
    window_->setMinimumSize(minimumWidth, 380);
    // Dark whatever the desktop's appearance: the picture area is black, the panel below it
    // the surface colour.
    QPalette dark = window_->palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, P::color(P::Name::text, true));
    dark.setColor(QPalette::Text, P::color(P::Name::text, true));
    dark.setColor(QPalette::Button, P::color(P::Name::surfaceAlt, true));
    dark.setColor(QPalette::ButtonText, P::color(P::Name::text, true));
    dark.setColor(QPalette::Base, P::color(P::Name::surface, true));
    dark.setColor(QPalette::ToolTipBase, P::color(P::Name::surfaceAlt, true));
    dark.setColor(QPalette::ToolTipText, P::color(P::Name::text, true));
    window_->setPalette(dark);
    window_->setAutoFillBackground(true);
    const QColor secondary = P::color(P::Name::secondaryText, true);

    waiting = new QWidget(window_.get());
    auto* waitingColumn = new QVBoxLayout(waiting);
    waitingColumn->setSpacing(9);
    waitingColumn->addStretch();
    spinner = new QProgressBar(waiting);
    // An equal minimum and maximum of 0 turn a QProgressBar into a busy indicator, which suits a
    // wait of unknown length.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    spinner->setAccessibleName(QString());
    waitingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* waitingText =
        label(waiting, ProjectionTypography::font(14, false), P::color(P::Name::text, true));
    waitingText->setText(localized(QStringLiteral("正在接收眼镜画面…")));
    waitingColumn->addWidget(waitingText, 0, Qt::AlignHCenter);
    waitingColumn->addStretch();

    statusLabel =
        label(window_.get(), systemFont(11, QFont::DemiBold), P::color(P::Name::text, true));
    statusLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Digits of one width keep the badge from changing size, and the notice beside it from
    // shifting, as the seconds count.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(12);
    digits.setWeight(QFont::DemiBold);
    recordBadge = label(window_.get(), digits, P::rgb(1, 0.706, 0.659));
    recordBadge->setText(QStringLiteral("●  00:00"));
    recordBadge->setObjectName(QStringLiteral("recordBadge"));
    recordBadge->setAccessibleName(localized(QStringLiteral("录制时长")));
    recordBadge->hide();
    notice = new PreviewElidedLabel(window_.get());
    notice->setObjectName(QStringLiteral("previewNotice"));
    notice->setFont(systemFont(11, QFont::Normal));
    QPalette noticePalette = notice->palette();
    noticePalette.setColor(QPalette::WindowText, secondary);
    notice->setPalette(noticePalette);
    gestureHint = label(window_.get(), ProjectionTypography::font(12, false), secondary);
    gestureHint->setAlignment(Qt::AlignCenter);
    keyboardHint = label(window_.get(), ProjectionTypography::font(12, false), secondary);
    keyboardHint->setAlignment(Qt::AlignCenter);

    audioButton =
        dockButton(QStringLiteral("在电脑上播放眼镜声音"), QStringLiteral("speaker.slash"),
                   QStringLiteral("在电脑上播放眼镜声音，眼镜也可以继续出声。"));
    audioButton->setCheckable(true);
    audioButton->setObjectName(QStringLiteral("audioButton"));
    screenshotButton = dockButton(QStringLiteral("截图"), QStringLiteral("camera"),
                                  QStringLiteral("把当前预览保存为 PNG"));
    recordButton = dockButton(QStringLiteral("录制"), QStringLiteral("record.circle"),
                              QStringLiteral("录下眼镜画面和声音，保存为 MP4"));
    revealButton =
        dockButton(QString(), QStringLiteral("folder"), QStringLiteral("显示最近保存的文件"));
    screenshotButton->setObjectName(QStringLiteral("screenshotButton"));
    recordButton->setObjectName(QStringLiteral("recordButton"));
    revealButton->setObjectName(QStringLiteral("revealButton"));
    // This button has no title that could name it for a screen reader, so it is given a name of
    // its own.
    revealButton->setAccessibleName(localized(QStringLiteral("在访达中显示最近的截图或录制")));
    revealButton->setMinimumWidth(34);
    immersiveButton = dockButton(QStringLiteral("第一人称视角"), QStringLiteral("viewfinder"),
                                 QStringLiteral("眼镜相机 · 展示佩戴者看到的画面"));
    immersiveButton->setCheckable(true);
    thirdPersonButton =
        dockButton(QStringLiteral("第三人称视角"), QStringLiteral("person.crop.rectangle"),
                   QStringLiteral("电脑摄像头 · 展示佩戴者和眼镜画面"));
    thirdPersonButton->setCheckable(true);
    fullscreenButton =
        dockButton(QStringLiteral("全屏"), QStringLiteral("arrow.up.left.and.arrow.down.right"),
                   QStringLiteral("切换全屏（Control + Command + F）"));
    fullscreenButton->setMinimumWidth(76);
    endButton = dockButton(QStringLiteral("结束投屏"), QStringLiteral("stop.fill"),
                           QStringLiteral("断开这台电脑，让其他设备连接"));
    guideButton =
        dockButton(QStringLiteral("操作指南"), QStringLiteral("questionmark.circle"), QString());
    guideButton->setMinimumHeight(27);

    // Capture and the first-person view wait for the first frame, the Finder button for a saved
    // file, the guide for control of the glasses.
    for (PreviewDockButton* button : {screenshotButton, recordButton, revealButton, immersiveButton,
                                      thirdPersonButton, guideButton}) {
        button->setEnabled(false);
    }
    const auto act = [this](PreviewDockButton* button, auto run) {
        const auto signal =
            button->isCheckable() ? &QAbstractButton::toggled : &QAbstractButton::clicked;
        // The button is the connection's context, so the connection ends with it; the button in
        // turn is a child of the window that the preview owns.
        QObject::connect(button, signal, button, [this, run] { run(); });
    };
    act(audioButton, [this] {
        // The owner answers with showAudio, so its switch, this button and the stream agree.
        if (actions.audio) {
            // Checked here because report takes only actions without an argument, and this one
            // carries the button's new state.
            actions.audio(audioButton->isChecked());
        }
    });
    act(screenshotButton, [this] { report(actions.screenshot); });
    act(recordButton, [this] { report(actions.record); });
    act(revealButton, [this] { report(actions.reveal); });
    act(immersiveButton, [this] { report(actions.firstPerson); });
    act(thirdPersonButton, [this] { report(actions.thirdPerson); });
    act(fullscreenButton, [this] { toggleFullscreen(); });
    act(endButton, [this] { report(actions.end); });
    act(guideButton, [this] { showGuide(); });
    // Window shortcuts that press the buttons (a button's own shortcut would go with its next
    // title). Qt's Ctrl is the Command key on macOS.
    for (const auto& [button, key] :
         {std::pair{screenshotButton, Qt::Key_S}, std::pair{recordButton, Qt::Key_R}}) {
        // Owned by the window rather than by the button, so it works wherever the focus is in the
        // window and survives a change of title.
        auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | key), window_.get());
        QObject::connect(shortcut, &QShortcut::activated, button, [button = button] {
            if (button->isEnabled()) {
                button->click();
            }
        });
    }

    for (PreviewDockButton* button : {audioButton, screenshotButton, recordButton, revealButton,
                                      immersiveButton, thirdPersonButton, fullscreenButton}) {
        styleDockButton(button, plainLook.tint, plainLook.pillBackground, plainLook.pillBorder);
    }
    styleDockButton(endButton, dangerLook.tint, dangerLook.pillBackground, dangerLook.pillBorder);
    styleDockButton(guideButton, P::color(P::Name::brand, true), QColor(), QColor());

    guide_ = new ProjectionGuide(window_.get());
    // The guide takes the place of the hints: showGuide hides the panel and closing brings it
    // back. The panel is created further down, hence the check.
    guide_->onClose = [this] {
        if (hintPanel) {
            hintPanel->show();
        }
    };

    // The dock: every group in the upper row until the first layout.
    dockUpper = new QHBoxLayout;
    dockUpper->setSpacing(PreviewDockLayout::spacing);
    dockLower = new QHBoxLayout;
    dockLower->setSpacing(PreviewDockLayout::spacing);
    for (const std::vector<QAbstractButton*>& buttons :
         std::vector<std::vector<QAbstractButton*>>{{audioButton},
                                                    {screenshotButton, recordButton, revealButton},
                                                    {immersiveButton, thirdPersonButton},
                                                    {fullscreenButton},
                                                    {endButton}}) {
        auto* group = new PreviewDockGroup(buttons, window_.get());
        // The order here is the order on screen, and updateDockLayout counts its split along this
        // list. The buttons of a group stay together when it moves to the other row.
        dockGroups.push_back(group);
        dockUpper->addWidget(group);
    }
    dockLowerContainer = new QWidget(window_.get());
    dockLowerContainer->setLayout(centred(dockLower));
    // Hidden while it is empty, so that a dock in one row leaves no gap below it.
    dockLowerContainer->hide();

    auto* dockRows = new QWidget(window_.get());
    // Ignoring the rows' width hint lets the window shrink below the width of a single row, which
    // is when updateDockLayout moves groups to the lower one.
    dockRows->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* dock = new QVBoxLayout(dockRows);
    dock->setContentsMargins(0, 0, 0, 0);
    dock->setSpacing(6);
    dock->addLayout(centred(dockUpper));
    dock->addWidget(dockLowerContainer);

    // Holds both hints and the guide button, so that opening and closing the guide swaps them as
    // one.
    hintPanel = new QWidget(window_.get());
    auto* hints = new QVBoxLayout(hintPanel);
    hints->setContentsMargins(0, 0, 0, 0);
    hints->setSpacing(2);
    auto* gestureRow = new QHBoxLayout;
    gestureRow->setSpacing(6);
    gestureRow->addWidget(gestureHint, 0, Qt::AlignVCenter);
    gestureRow->addWidget(guideButton, 0, Qt::AlignVCenter);
    hints->addLayout(centred(gestureRow));
    hints->addWidget(keyboardHint);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(12);
    statusRow->addWidget(statusLabel, 0, Qt::AlignVCenter);
    statusRow->addWidget(recordBadge, 0, Qt::AlignVCenter);
    statusRow->addWidget(notice, 1, Qt::AlignVCenter);

    auto* panel = new QWidget(window_.get());
    QPalette surface = panel->palette();
    surface.setColor(QPalette::Window, P::color(P::Name::surface, true));
    panel->setPalette(surface);
    // A child widget does not paint its palette's background by itself; without this the black of
    // the window would show through.
    panel->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(panel);
    // The left and right margins, 12 each, are the 24 that updateDockLayout takes off the window's
    // width. Change them together.
    column->setContentsMargins(12, 8, 12, 7);
    column->setSpacing(5);
    column->addWidget(guide_);
    column->addWidget(dockRows);
    column->addWidget(hintPanel);
    column->addLayout(centred(statusRow));

    pictureArea = new QStackedLayout;
    // The first widget added to a QStackedLayout is the current one, so the waiting indicator
    // shows until the picture is made current.
    pictureArea->addWidget(waiting);
    pictureArea->addWidget(picture);
    auto* content = new QVBoxLayout(window_.get());
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    // The stretch gives all spare height to the picture; the panel below keeps the height its
    // content asks for.
    content->addLayout(pictureArea, 1);
    content->addWidget(panel);

    // Set only now, when the labels, groups and rows that these handlers use exist. Width decides
    // the split of the dock and height decides whether the keyboard hint fits.
    window_->resized = [this] {
        updateDockLayout();
        updateGestureHint();
    };
    // The button follows what the window reports, not the click that asked for it.
    window_->fullScreenChanged = [this](bool isFull) { updateFullscreenButton(isFull); };
    // Goes past showViewMode on purpose: presentedViewMode stays empty, so the first real call
    // there counts as a change and fills the status line.
    presentViewMode(PreviewViewMode{});
    updateGestureHint();
    updateDockLayout();
}

// The new button is a child of the window at first and is placed in its group or row later. Title
// and tooltip are passed untranslated and localized here, and an empty tooltip is not set.
PreviewDockButton* CapturePreview::dockButton(const QString& title, const QString& symbol,
                                              const QString& toolTip) {
    // A titled button is known by its title, which may change (录制, 停止录制, …).
    auto* button = new PreviewDockButton(localized(title), symbol, window_.get());
    button->setMinimumHeight(dockButtonHeight);
    if (!toolTip.isEmpty()) {
        button->setToolTip(localized(toolTip));
    }
    return button;
}

// A button's width may change with its title and symbol, so the dock is measured again here.
// Callers therefore set the text and symbol first and the look last; the other way round, the dock
// would be split by the old width.
void CapturePreview::styleDockButton(PreviewDockButton* button, const QColor& tint,
                                     const QColor& pillBackground, const QColor& pillBorder) {
    button->setLook(tint, pillBackground, pillBorder);
    updateDockLayout();
}

void CapturePreview::updateDockLayout() {
    // Buttons are styled while the window is still being built.
    if (!dockLowerContainer) {
        return;
    }
    std::vector<int> widths;
    // Taken from the size hints, not the present sizes, since the split depends on what the groups
    // need and not on what the current row gives them.
    for (QWidget* group : dockGroups) {
        widths.push_back(group->sizeHint().width());
    }
    // The window is never narrower than the dock in its narrowest two rows, so no button is cut;
    // the rows themselves do not hold the window wide, or it could never split them.
    const int twoRows = PreviewDockLayout::narrowestWidth(widths);
    // The 24 is the panel's side margins. If two rows need 640, the limit is 664; if they need
    // 500, the 524 is below the general minimum and 620 holds.
    window_->setMinimumWidth(std::max(minimumWidth, twoRows + 24));
    // The number of groups that stay in the upper row, counted from the left. With five groups, 3
    // puts the first three above and the last two below, and 5 keeps a single row.
    const int split = PreviewDockLayout::split(widths, window_->width() - 24);
    // Ends here when the arrangement would not change, so that resizing the window or restyling a
    // button does not take the rows apart each time.
    if (split == dockSplit) {
        return;
    }
    dockSplit = split;
    for (std::size_t index = 0; index < dockGroups.size(); ++index) {
        QWidget* group = dockGroups[index];
        // The group is taken out of both rows because its present one is not looked up; removing
        // it from the other has no effect. As each group is then appended in turn, the rows end up
        // in list order.
        dockUpper->removeWidget(group);
        dockLower->removeWidget(group);
        (int(index) < split ? dockUpper : dockLower)->addWidget(group);
    }
    // The lower row shows only when at least one group has gone there.
    dockLowerContainer->setVisible(split < int(dockGroups.size()));
}

// Chooses the hints from three things: whether the glasses can be controlled, whether the picture
// has shown, and the window's state. Call it after any of them changes; it reads the members and
// takes no arguments.
void CapturePreview::updateGestureHint() {
    const bool ready = controlReady;
    const bool shown = pictureShown;
    // Before the picture shows there is no text, even if control is ready. Afterwards it is either
    // the gestures or the message that control is unavailable.
    const QString gesture = ready && shown
                                ? QStringLiteral("菜单可单击确认、双击返回 · 应用内可点按")
                            : shown ? QStringLiteral("眼镜操控暂不可用")
                                    : QString();
    gestureHint->setText(gesture.isEmpty() ? QString() : localized(gesture));
    // Hidden rather than left blank, so that it takes no room and the guide button stands centred
    // alone.
    gestureHint->setVisible(!gesture.isEmpty());
    QString keys = localized(
        QStringLiteral("← / → 选择或调节 · Enter 确认 · Esc 返回 · 长按空格后松开唤醒 AI"));
    if (fullScreen_) {
        keys += localized(QStringLiteral(" · ⌃⌘F 退出全屏"));
    }
    keyboardHint->setText(keys);
    // Needs control, a picture and enough height: the hint shows in a window 535 high and is gone
    // at 534, which leaves the room to the picture.
    keyboardHint->setVisible(ready && shown && window_->height() >= keyboardHintHeight);
}

// Sets only the symbols and looks of the two view buttons. The mode has one kind, so at most one
// of them is active; the other falls back to its idle symbol and the plain look.
void CapturePreview::presentViewMode(PreviewViewMode mode) {
    const bool immersive = mode.kind == PreviewViewMode::immersive;
    const bool third = mode.kind == PreviewViewMode::thirdPerson;
    const auto present = [this, &mode](PreviewDockButton* button, bool active,
                                       const QString& idle) {
        // An active view has two stages: an hourglass while it starts and a check mark once it
        // runs.
        button->setSymbol(!active         ? idle
                          : mode.starting ? QStringLiteral("hourglass")
                                          : QStringLiteral("checkmark.circle.fill"));
        const Look& look = active ? activeLook : plainLook;
        styleDockButton(button, look.tint, look.pillBackground, look.pillBorder);
    };
    present(immersiveButton, immersive, QStringLiteral("viewfinder"));
    present(thirdPersonButton, third, QStringLiteral("person.crop.rectangle"));
}

// Brings the flag, the button and the hint in line with the window's actual state. The flag is set
// first because updateGestureHint, called last, reads it to add the key for leaving full screen.
void CapturePreview::updateFullscreenButton(bool isFull) {
    fullScreen_ = isFull;
    const QString title = localized(isFull ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    fullscreenButton->setText(title);
    fullscreenButton->setAccessibleName(title);
    fullscreenButton->setSymbol(isFull ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                       : QStringLiteral("arrow.up.left.and.arrow.down.right"));
    styleDockButton(fullscreenButton, plainLook.tint, plainLook.pillBackground,
                    plainLook.pillBorder);
    updateGestureHint();
}

void CapturePreview::toggleFullscreen() {
    // Derived from the window and not from the flag's old value, so a stale flag cannot invert the
    // request. It already holds the wanted state while the window changes, and
    // updateFullscreenButton then writes what was reached.
    fullScreen_ = !window_->isFullScreen();
    window_->toggleFullScreen();
}

// Input in progress is ended before the guide appears: the touch on the glasses is let go, then
// the pending space key and the temple gesture are forgotten. Otherwise a gesture begun on the
// picture could be left half done behind the guide.
void CapturePreview::showGuide() {
    report(actions.releaseTouch);
    window_->spaceDownAt.reset();
    preview->resetTempleGesture();
    hintPanel->hide();
    // The guide starts from its first entry each time it is opened, wherever it was left. The
    // index has to be set before render draws it.
    guide_->index = 0;
    guide_->show();
    guide_->render();
}

bool CapturePreview::showViewMode(PreviewViewMode mode) {
    // A click flips a view button at once; it shows the view that is on, whatever came of it.
    immersiveButton->setOn(mode.kind == PreviewViewMode::immersive);
    thirdPersonButton->setOn(mode.kind == PreviewViewMode::thirdPerson);
    // Only the symbols, looks and status text are skipped for a repeated mode; the button states
    // above are set on every call. Before the first call the optional is empty and equals no mode,
    // so that call goes through.
    if (presentedViewMode == mode) {
        return false;
    }
    presentedViewMode = mode;
    presentViewMode(mode);
    // The starting stage has its own wording for the two camera views only; any other kind gives
    // the plain text about the glasses' picture.
    const QString text = mode.kind == PreviewViewMode::immersive
                             ? (mode.starting ? QStringLiteral("第一人称视角 · 正在打开眼镜相机")
                                              : QStringLiteral("第一人称视角 · 眼镜相机"))
                         : mode.kind == PreviewViewMode::thirdPerson
                             ? (mode.starting ? QStringLiteral("第三人称视角 · 启动中")
                                              : QStringLiteral("第三人称视角 · 电脑摄像头"))
                             : QStringLiteral("眼镜画面 · 投屏中");
    statusLabel->setText(localized(text));
    return true;
}

// Shows the state the owner decided on and starts or stops no sound itself. The symbol is changed
// before the look, because styling also measures the dock again.
void CapturePreview::showAudio(bool enabled) {
    audioButton->setOn(enabled);
    audioButton->setSymbol(enabled ? QStringLiteral("speaker.wave.2")
                                   : QStringLiteral("speaker.slash"));
    if (enabled) {
        styleDockButton(audioButton, P::rgb(0.839, 0.949, 1.0), P::rgb(0.031, 0.176, 0.302, 0.96),
                        P::rgb(0, 0.588, 1.0, 0.9));
    } else {
        styleDockButton(audioButton, QColor(), QColor(), QColor());
    }
}

// The button stays enabled, since pressing it now cancels the wait. Its symbol is left alone and
// the badge stays hidden until the recording really starts.
void CapturePreview::showRecordingWaiting() {
    recordButton->setText(localized(QStringLiteral("取消录制")));
    styleDockButton(recordButton, QColor(), QColor(), QColor());
}

void CapturePreview::showRecordingStarted() {
    // Set back to zero before the badge appears, or the last recording's time would show until the
    // next update.
    recordBadge->setText(QStringLiteral("●  00:00"));
    recordBadge->show();
    recordButton->setText(localized(QStringLiteral("停止录制")));
    recordButton->setSymbol(QStringLiteral("stop.circle.fill"));
    styleDockButton(recordButton, P::rgb(1, 0.706, 0.659), P::rgb(0.259, 0.075, 0.098, 0.96),
                    P::rgb(0.925, 0.329, 0.2, 0.9));
}

// Takes whole seconds since the start: 75 gives 01:15. There is no hour field, so 3600 gives
// 60:00.
void CapturePreview::showRecordingTime(std::uint64_t seconds) {
    recordBadge->setText(QString::asprintf("●  %02llu:%02llu",
                                           static_cast<unsigned long long>(seconds / 60),
                                           static_cast<unsigned long long>(seconds % 60)));
}

void CapturePreview::showRecordingSaving() {
    recordBadge->hide();
    // A disabled button also stops the keyboard shortcut, which checks for it, so no new request
    // is reported while the file is being saved.
    recordButton->setEnabled(false);
    recordButton->setText(localized(QStringLiteral("正在保存…")));
    styleDockButton(recordButton, QColor(), QColor(), QColor());
}

// Undoes the title, symbol and look of the other states, whether a recording was saved, cancelled
// or failed to start. It does not touch the badge, so after a started recording
// showRecordingSaving has to come first to hide it. `enabled` is the caller's decision.
void CapturePreview::showRecordingIdle(bool enabled) {
    recordButton->setEnabled(enabled);
    recordButton->setText(localized(QStringLiteral("录制")));
    recordButton->setSymbol(QStringLiteral("record.circle"));
    styleDockButton(recordButton, QColor(), QColor(), QColor());
}

// The button is off from configureWindow until the first call here and then stays on. Each later
// call replaces the name in the tooltip, so it names the newest file.
void CapturePreview::showSaved(const QString& name) {
    revealButton->setEnabled(true);
    revealButton->setToolTip(localized(QStringLiteral("在访达中显示 ") + name));
}
