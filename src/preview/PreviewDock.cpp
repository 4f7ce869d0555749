/*
 * Builds the dock's buttons, groups and recording badge, then changes their titles, symbols and
 * looks as the owner reports new states. Clicks go out through `actions`, and the owner's answer
 * comes back through the `show…` methods and `presentViewMode`. Restyling a button goes through
 * `style`, which ends in `updateLayout`, because a new title can change how the groups fit.
 * `updateLayout` shares the groups between two rows, and `split` remembers the last division so
 * that widgets move only when it changes.
 */
#include "preview/PreviewDock.h"

#include "preview/CentredRow.h"
#include "preview/PreviewShortcuts.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewDockButton.h"
#include "ui/PreviewDockGroup.h"
#include "ui/PreviewDockLayout.h"
#include "ui/ProjectionPalette.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

using P = ProjectionPalette;

constexpr int buttonHeight = 36;
// The panel's margins around the dock.
constexpr int panelMargins = 24;

// The looks of dock buttons: tint, pill background, pill border (invalid: label colour, none).
struct Look {
    QColor tint;
    QColor pillBackground;
    QColor pillBorder;
};
const Look plainLook{};
const Look activeLook{QColor(Qt::white), P::rgb(0.13, 0.32, 0.64), P::rgb(0.45, 0.68, 1, 0.88)};
const Look dangerLook{P::rgb(1, 0.706, 0.659), P::rgb(0.231, 0.063, 0.082, 0.96),
                      P::rgb(0.925, 0.329, 0.2, 0.85)};
const Look audioOnLook{P::rgb(0.839, 0.949, 1.0), P::rgb(0.031, 0.176, 0.302, 0.96),
                       P::rgb(0, 0.588, 1.0, 0.9)};
const Look recordingLook{P::rgb(1, 0.706, 0.659), P::rgb(0.259, 0.075, 0.098, 0.96),
                         P::rgb(0.925, 0.329, 0.2, 0.9)};

} // namespace

PreviewDock::PreviewDock(QWidget* window) : QWidget(window) {
    // The dock's own width hint is ignored, so the window can shrink far enough for `updateLayout`
    // to choose two rows.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    // Digits of one width keep the badge from shifting as the time counts up.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(12);
    digits.setWeight(QFont::DemiBold);
    badge = new QLabel(this);
    badge->setFont(digits);
    QPalette badgePalette = badge->palette();
    badgePalette.setColor(QPalette::WindowText, recordingLook.tint);
    badge->setPalette(badgePalette);
    badge->setText(QStringLiteral("●  00:00"));
    badge->setObjectName(QStringLiteral("recordBadge"));
    badge->setAccessibleName(localized(QStringLiteral("录制时长")));
    badge->hide();

    audioButton = button(QStringLiteral("在电脑上播放眼镜声音"), QStringLiteral("speaker.slash"),
                         QStringLiteral("在电脑上播放眼镜声音，眼镜也可以继续出声。"));
    audioButton->setCheckable(true);
    audioButton->setObjectName(QStringLiteral("audioButton"));
    using A = PreviewShortcuts::Action;
    screenshotButton = button(QStringLiteral("截图"), QStringLiteral("camera"),
                              QStringLiteral("把当前预览保存为 PNG（%1）")
                                  .arg(PreviewShortcuts::keysText(A::screenshot)));
    recordButton = button(QStringLiteral("录制"), QStringLiteral("record.circle"),
                          QStringLiteral("录下眼镜画面和声音，保存为 MP4（%1）")
                              .arg(PreviewShortcuts::keysText(A::record)));
    revealButton =
        button(QString(), QStringLiteral("folder"), QStringLiteral("显示最近保存的文件"));
    screenshotButton->setObjectName(QStringLiteral("screenshotButton"));
    recordButton->setObjectName(QStringLiteral("recordButton"));
    revealButton->setObjectName(QStringLiteral("revealButton"));
    // This button has no title to be known by, so it needs a spoken name of its own.
    revealButton->setAccessibleName(localized(QStringLiteral("在访达中显示最近的截图或录制")));
    revealButton->setMinimumWidth(34);
    immersiveButton = button(QStringLiteral("第一人称视角"), QStringLiteral("viewfinder"),
                             QStringLiteral("眼镜相机 · 展示佩戴者看到的画面"));
    immersiveButton->setCheckable(true);
    thirdPersonButton =
        button(QStringLiteral("第三人称视角"), QStringLiteral("person.crop.rectangle"),
               QStringLiteral("电脑摄像头 · 展示佩戴者和眼镜画面"));
    thirdPersonButton->setCheckable(true);
    fullscreenButton =
        button(QStringLiteral("全屏"), QStringLiteral("arrow.up.left.and.arrow.down.right"),
               QStringLiteral("切换全屏（%1）").arg(PreviewShortcuts::keysText(A::fullScreen)));
    fullscreenButton->setMinimumWidth(76);
    endButton = button(QStringLiteral("结束投屏"), QStringLiteral("stop.fill"),
                       QStringLiteral("断开这台电脑，让其他设备连接"));

    // Capture and the first-person view wait for the first frame, the Finder button for a saved
    // file.
    for (PreviewDockButton* waits :
         {screenshotButton, recordButton, revealButton, immersiveButton, thirdPersonButton}) {
        waits->setEnabled(false);
    }
    // A checkable button reports through `toggled`, which Qt emits after the check state has
    // changed, so the audio handler below reads the new state from `isChecked`.
    const auto act = [](PreviewDockButton* clicked, auto run) {
        const auto signal =
            clicked->isCheckable() ? &QAbstractButton::toggled : &QAbstractButton::clicked;
        QObject::connect(clicked, signal, clicked, [run] { run(); });
    };
    act(audioButton, [this] {
        // The owner answers with showAudio, so its switch, this button and the stream agree.
        if (actions.audio) {
            actions.audio(audioButton->isChecked());
        }
    });
    // The handlers look up `actions` at the time of the click, so the owner can fill it in after
    // construction.
    act(screenshotButton, [this] { report(actions.screenshot); });
    act(recordButton, [this] { report(actions.record); });
    act(revealButton, [this] { report(actions.reveal); });
    act(immersiveButton, [this] { report(actions.firstPerson); });
    act(thirdPersonButton, [this] { report(actions.thirdPerson); });
    act(fullscreenButton, [this] { report(actions.fullScreen); });
    act(endButton, [this] { report(actions.end); });
    // Window shortcuts that press the buttons (a button's own shortcut would go with its next
    // title).
    for (const auto& [pressed, action] :
         {std::pair{screenshotButton, A::screenshot}, std::pair{recordButton, A::record}}) {
        for (const QKeySequence& keys : PreviewShortcuts::keys(action)) {
            // The shortcut belongs to the window, so it works wherever the focus is inside it,
            // while the connection ends with the button it presses.
            auto* shortcut = new QShortcut(keys, window);
            // The capture is written out because C++17 does not let a lambda capture a structured
            // binding by its plain name.
            QObject::connect(shortcut, &QShortcut::activated, pressed, [pressed = pressed] {
                if (pressed->isEnabled()) {
                    pressed->click();
                }
            });
        }
    }

    // Every group in the upper row until the first layout.
    upper = new QHBoxLayout;
    upper->setSpacing(PreviewDockLayout::spacing);
    lower = new QHBoxLayout;
    lower->setSpacing(PreviewDockLayout::spacing);
    // The order counts: `updateLayout` keeps the leading groups in the upper row and moves the
    // trailing ones down, without ever parting the buttons of one group.
    for (const std::vector<QAbstractButton*>& buttons :
         std::vector<std::vector<QAbstractButton*>>{{audioButton},
                                                    {screenshotButton, recordButton, revealButton},
                                                    {immersiveButton, thirdPersonButton},
                                                    {fullscreenButton},
                                                    {endButton}}) {
        auto* group = new PreviewDockGroup(buttons, this);
        groups.push_back(group);
        upper->addWidget(group);
    }
    // The lower row sits in a widget of its own because a widget can be hidden as a whole, and a
    // hidden one takes neither height nor spacing from the column.
    lowerContainer = new QWidget(this);
    lowerContainer->setLayout(centredRow(lower));
    lowerContainer->hide();
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows->addLayout(centredRow(upper));
    rows->addWidget(lowerContainer);

    // Styling comes last, since each `style` call runs `updateLayout`, which needs the groups,
    // both rows and the lower container in place.
    for (PreviewDockButton* plain : {audioButton, screenshotButton, recordButton, revealButton,
                                     immersiveButton, thirdPersonButton, fullscreenButton}) {
        style(plain, plainLook.tint, plainLook.pillBackground, plainLook.pillBorder);
    }
    style(endButton, dangerLook.tint, dangerLook.pillBackground, dangerLook.pillBorder);
}

PreviewDockButton* PreviewDock::button(const QString& title, const QString& symbol,
                                       const QString& toolTip) {
    // A titled button is known by its title, which may change (录制, 停止录制, …).
    auto* made = new PreviewDockButton(localized(title), symbol, this);
    made->setMinimumHeight(buttonHeight);
    made->setToolTip(localized(toolTip));
    return made;
}

// Applies a look and lays out the dock again. The callers set a new title or symbol first, so that
// the width hints measured here already include it.
void PreviewDock::style(PreviewDockButton* button, const QColor& tint, const QColor& pillBackground,
                        const QColor& pillBorder) {
    button->setLook(tint, pillBackground, pillBorder);
    updateLayout();
}

// Calling an empty `std::function` throws, so an action the owner left unset is skipped.
void PreviewDock::report(const std::function<void()>& action) const {
    if (action) {
        action();
    }
}

// Measures the groups, raises the window's minimum width and moves groups between the rows when
// the split changes. `split` counts the groups in the upper row: with five groups, a split of 3
// puts indices 0 to 2 above and 3 and 4 below, and a split of 5 is a single row.
void PreviewDock::updateLayout() {
    std::vector<int> widths;
    for (QWidget* group : groups) {
        widths.push_back(group->sizeHint().width());
    }
    // The window is never narrower than the dock in its narrowest two rows, so no button is cut;
    // the rows themselves do not hold the window wide, or it could never split them.
    QWidget* host = window();
    const int twoRows = PreviewDockLayout::narrowestWidth(widths);
    // If the narrowest two rows need 640, the minimum becomes 664; if they need 500, the 524 gives
    // way to the fixed 620. This comes before the width is read below, because Qt enlarges a
    // window that is narrower than its new minimum.
    host->setMinimumWidth(std::max(minimumWindowWidth, twoRows + panelMargins));
    const int next = PreviewDockLayout::split(widths, host->width() - panelMargins);
    // `split` starts at 0, so a first result above that places the groups even when they all stay
    // in one row.
    if (next == split) {
        return;
    }
    split = next;
    // Each group is taken out of whichever row holds it and appended to its new one; removing it
    // from the other row does nothing. After the whole pass both rows are in index order: going
    // from 5 to 3, the upper row ends as 0, 1, 2 and the lower as 3, 4.
    for (std::size_t index = 0; index < groups.size(); ++index) {
        QWidget* group = groups[index];
        upper->removeWidget(group);
        lower->removeWidget(group);
        (int(index) < split ? upper : lower)->addWidget(group);
    }
    // With all five groups above, 5 < 5 is false and the empty row disappears.
    lowerContainer->setVisible(split < int(groups.size()));
}

// The reveal button stays as it is here, since it depends on a saved file and is enabled by
// `showSaved`.
void PreviewDock::showFirstFrame(bool firstPersonAvailable) {
    screenshotButton->setEnabled(true);
    recordButton->setEnabled(true);
    immersiveButton->setEnabled(firstPersonAvailable);
    thirdPersonButton->setEnabled(true);
}

// Sets only the on state of the two buttons; their symbols and looks come from `presentViewMode`.
void PreviewDock::showViewButtonsOn(PreviewViewMode mode) {
    // A click flips a view button at once; it shows the view that is on, whatever came of it.
    immersiveButton->setOn(mode.kind == PreviewViewMode::immersive);
    thirdPersonButton->setOn(mode.kind == PreviewViewMode::thirdPerson);
}

// Handles both buttons on each call, so the one being left returns to its idle symbol and plain
// look. `starting` matters only for the active one: while the third-person view starts, its button
// shows the hourglass in the active look and the first-person button its viewfinder.
void PreviewDock::presentViewMode(PreviewViewMode mode) {
    const auto present = [this, &mode](PreviewDockButton* shown, bool active, const QString& idle) {
        shown->setSymbol(!active         ? idle
                         : mode.starting ? QStringLiteral("hourglass")
                                         : QStringLiteral("checkmark.circle.fill"));
        const Look& look = active ? activeLook : plainLook;
        style(shown, look.tint, look.pillBackground, look.pillBorder);
    };
    present(immersiveButton, mode.kind == PreviewViewMode::immersive, QStringLiteral("viewfinder"));
    present(thirdPersonButton, mode.kind == PreviewViewMode::thirdPerson,
            QStringLiteral("person.crop.rectangle"));
}

// Takes the owner's answer as the truth: if a click switched the button on but the answer is
// false, `setOn` puts it back to off, with the matching symbol and look.
void PreviewDock::showAudio(bool enabled) {
    audioButton->setOn(enabled);
    audioButton->setSymbol(enabled ? QStringLiteral("speaker.wave.2")
                                   : QStringLiteral("speaker.slash"));
    const Look& look = enabled ? audioOnLook : plainLook;
    style(audioButton, look.tint, look.pillBackground, look.pillBorder);
}

void PreviewDock::showFullScreen(bool isFull) {
    const QString title = localized(isFull ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    fullscreenButton->setText(title);
    // The accessible name was not tied to the visible title here, so both change together and name
    // what the next click does.
    fullscreenButton->setAccessibleName(title);
    fullscreenButton->setSymbol(isFull ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                       : QStringLiteral("arrow.up.left.and.arrow.down.right"));
    // The look stays plain; the call is needed for its layout pass, as the two titles differ in
    // width.
    style(fullscreenButton, plainLook.tint, plainLook.pillBackground, plainLook.pillBorder);
}

// The button keeps its enabled state and symbol, and the new title turns the next click into a
// cancel.
void PreviewDock::showRecordingWaiting() {
    recordButton->setText(localized(QStringLiteral("取消录制")));
    style(recordButton, plainLook.tint, plainLook.pillBackground, plainLook.pillBorder);
}

void PreviewDock::showRecordingStarted() {
    // Reset before the badge appears, so the time of an earlier recording is not seen again.
    badge->setText(QStringLiteral("●  00:00"));
    badge->show();
    recordButton->setText(localized(QStringLiteral("停止录制")));
    recordButton->setSymbol(QStringLiteral("stop.circle.fill"));
    style(recordButton, recordingLook.tint, recordingLook.pillBackground, recordingLook.pillBorder);
}

// Minutes do not roll over into hours: 75 seconds read 01:15 and 3725 read 62:05. The casts match
// `%llu`, because the type behind `std::uint64_t` differs between platforms.
void PreviewDock::showRecordingTime(std::uint64_t seconds) {
    badge->setText(QString::asprintf("●  %02llu:%02llu",
                                     static_cast<unsigned long long>(seconds / 60),
                                     static_cast<unsigned long long>(seconds % 60)));
}

// Disabling the button blocks clicks and the record shortcut alike until `showRecordingIdle`
// enables it again. The symbol is left alone until then.
void PreviewDock::showRecordingSaving() {
    badge->hide();
    recordButton->setEnabled(false);
    recordButton->setText(localized(QStringLiteral("正在保存…")));
    style(recordButton, plainLook.tint, plainLook.pillBackground, plainLook.pillBorder);
}

// Ends the cycle by restoring title, symbol and look together, whichever step came before. The
// caller decides through `enabled` whether a new recording can start.
void PreviewDock::showRecordingIdle(bool enabled) {
    recordButton->setEnabled(enabled);
    recordButton->setText(localized(QStringLiteral("录制")));
    recordButton->setSymbol(QStringLiteral("record.circle"));
    style(recordButton, plainLook.tint, plainLook.pillBackground, plainLook.pillBorder);
}

// Nothing in the dock disables the reveal button again, so it stays usable after the first save; a
// later save only replaces the name in the tool tip.
void PreviewDock::showSaved(const QString& name) {
    revealButton->setEnabled(true);
    revealButton->setToolTip(localized(QStringLiteral("在访达中显示 ") + name));
}
