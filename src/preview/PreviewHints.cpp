/*
 * Lays out a gesture line with two buttons above a keyboard line, and fills both from the state
 * the owner passes in. `present` works out the texts and their visibility anew on each call and
 * stores no state. The guide button is separate: only `enableGuide` switches it after
 * construction.
 */
#include "preview/PreviewHints.h"

#include "preview/CentredRow.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewDockButton.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

namespace {

using P = ProjectionPalette;

// The keyboard hint needs this much height in the window.
constexpr int keyboardHintHeight = 535;

} // namespace

PreviewHints::PreviewHints(QWidget* parent) : QWidget(parent) {
    // The loop runs over the addresses of the members, so each new label is stored in its own
    // field.
    for (QLabel** made : {&gesture, &keys}) {
        *made = new QLabel(this);
        (*made)->setFont(ProjectionTypography::font(12, false));
        QPalette palette = (*made)->palette();
        palette.setColor(QPalette::WindowText, P::color(P::Name::secondaryText, true));
        (*made)->setPalette(palette);
        (*made)->setAlignment(Qt::AlignCenter);
    }
    // The guide waits for control of the glasses.
    guideButton = new PreviewDockButton(localized(QStringLiteral("操作指南")),
                                        QStringLiteral("questionmark.circle"), this);
    guideButton->setMinimumHeight(27);
    guideButton->setEnabled(false);
    // The shortcuts are worth reading before the glasses answer.
    shortcutsButton = new PreviewDockButton(localized(QStringLiteral("快捷键")), QString(), this);
    shortcutsButton->setMinimumHeight(27);
    // Each button is paired with a pointer to its callback member, not a copy of it. The callback
    // is looked up at the click, so it can be set or replaced after construction.
    for (auto [button, open] :
         {std::pair{guideButton, &openGuide}, std::pair{shortcutsButton, &openShortcuts}}) {
        button->setLook(P::color(P::Name::brand, true), QColor(), QColor());
        QObject::connect(button, &QAbstractButton::clicked, this, [open = open] {
            if (*open) {
                (*open)();
            }
        });
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* gestureRow = new QHBoxLayout;
    gestureRow->setSpacing(6);
    gestureRow->addWidget(gesture, 0, Qt::AlignVCenter);
    gestureRow->addWidget(guideButton, 0, Qt::AlignVCenter);
    gestureRow->addWidget(shortcutsButton, 0, Qt::AlignVCenter);
    column->addLayout(centredRow(gestureRow));
    column->addWidget(keys);
}

// The gesture line has three cases: instructions when the picture is shown and the glasses are
// ready, a note that control is unavailable when only the picture is shown, and nothing without a
// picture.
void PreviewHints::present(bool ready, bool shown, bool fullScreen) {
    const QString gestureText = ready && shown
                                    ? QStringLiteral("菜单可单击确认、双击返回 · 应用内可点按")
                                : shown ? QStringLiteral("眼镜操控暂不可用")
                                        : QString();
    gesture->setText(gestureText.isEmpty() ? QString() : localized(gestureText));
    // An empty label is hidden, so it leaves no gap beside the buttons in their centred row.
    gesture->setVisible(!gestureText.isEmpty());
    QString keysText = localized(
        QStringLiteral("← / → 选择或调节 · Enter 确认 · Esc 返回 · 长按空格后松开唤醒 AI"));
    if (fullScreen) {
        keysText += localized(QStringLiteral(" · ⌃⌘F 退出全屏"));
    }
    keys->setText(keysText);
    // The height is read only here, so a resize changes this line at the next `present`: 534 hides
    // it and 535 shows it.
    keys->setVisible(ready && shown && window()->height() >= keyboardHintHeight);
}

void PreviewHints::enableGuide(bool on) {
    guideButton->setEnabled(on);
}
