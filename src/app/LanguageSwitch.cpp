// The language switch.
#include "app/LanguageSwitch.h"

#include "app/Sheet.h"
#include "platform/Settings.h"
#include "services/ProjectionLanguage.h"

#include <QMessageBox>
#include <QPushButton>

// Lets the user pick the interface language and restarts the app to apply it. showLanguage opens a
// sheet whose buttons lead to chooseLanguage, which stores the choice first and then asks the
// relaunch handler for a new start. If that start fails, the stored value is put back, so the
// setting keeps matching the language on screen.
LanguageSwitch::LanguageSwitch(QWidget* window, Handlers handlers)
    : window(window), handlers(std::move(handlers)) {}

LanguageSwitch::~LanguageSwitch() = default;

void LanguageSwitch::showLanguage() {
    const bool english = ProjectionLanguage::isEnglish();
    QMessageBox* alert = Sheet::alert(window, QStringLiteral("语言 / Language"),
                                      QStringLiteral("选择语言后，App 将重新打开。"));
    alert->setObjectName(QStringLiteral("languageAlert"));
    const QString check = QStringLiteral("✓  ");
    QPushButton* chinese = alert->addButton(
        (english ? QString() : check) + QStringLiteral("简体中文"), QMessageBox::ActionRole);
    QPushButton* englishButton = alert->addButton(
        (english ? check : QString()) + QStringLiteral("English"), QMessageBox::ActionRole);
    QPushButton* cancel =
        alert->addButton(localized(QStringLiteral("取消")), QMessageBox::RejectRole);
    // Cancel answers both Escape and Return, so a stray key does not restart the app.
    alert->setEscapeButton(cancel);
    alert->setDefaultButton(cancel);
    // Relaunching would end the projection, or the pairing under way, under the user's hands.
    if (handlers.busy()) {
        (english ? chinese : englishButton)->setEnabled(false);
        alert->setInformativeText(localized(QStringLiteral("请结束当前投屏后再更改语言。")));
    }
    connect(chinese, &QAbstractButton::clicked, this, [this] { chooseLanguage(false); });
    connect(englishButton, &QAbstractButton::clicked, this, [this] { chooseLanguage(true); });
    alert->open();
}

void LanguageSwitch::chooseLanguage(bool english) {
    // Picking the language already in use just closes the sheet, without a restart.
    if (english == ProjectionLanguage::isEnglish()) {
        return;
    }
    const QString key = QStringLiteral("ProjectionLanguage");
    // nullopt means that no choice was stored. A failed restart then removes the key instead of
    // writing a value the user never chose.
    const std::optional<QString> previous = Settings::text(key);
    if (!Settings::setText(key, english ? QStringLiteral("en") : QStringLiteral("zh"))) {
        // A new start would come up in the old language.
        handlers.status(QStringLiteral("无法保存语言设置。"));
        return;
    }
    // The new start reads the stored choice.
    const auto failed = [self = QPointer<LanguageSwitch>(this), key,
                         previous](const QString& reason) {
        qWarning("vistrel: cannot start anew: %s", qPrintable(reason));
        if (previous) {
            Settings::setText(key, *previous);
        } else {
            Settings::remove(key);
        }
        // The setting is restored even if this object is gone by now; only the message needs it.
        if (self) {
            self->handlers.status(QStringLiteral("无法重新打开 App。"));
        }
    };
    if (!handlers.relaunch) {
        failed(QStringLiteral("no way to start anew in this build"));
        return;
    }
    handlers.relaunch(failed);
}
