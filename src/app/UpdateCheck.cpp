// The update check's badge and prompt.
#include "app/UpdateCheck.h"

#include "app/Sheet.h"
#include "services/ProjectionLanguage.h"
#include "services/ProjectionUpdates.h"
#include "ui/ProjectionUpdateButton.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

// Starting from no version gives the button its text and accessible name before any check has
// answered.
UpdateCheck::UpdateCheck(ProjectionUpdateButton& button, QWidget* window)
    : updateButton(&button), window(window) {
    setUpdateBadge(std::nullopt);
}

UpdateCheck::~UpdateCheck() = default;

// The title is drawn from `checkingUpdates` as it stands at the call, so set or clear that flag
// first. No version removes the badge.
void UpdateCheck::setUpdateBadge(const std::optional<QString>& version) {
    updateAvailable = version;
    const QString title =
        localized(checkingUpdates ? QStringLiteral("正在检查…") : QStringLiteral("检查更新"));
    updateButton->setText(title);
    updateButton->setBadged(version.has_value());
    // The visible title never includes the version, so it is added to the accessible name here.
    updateButton->setAccessibleName(
        version ? localized(QStringLiteral("检查更新，发现新版 ") + *version)
                : localized(QStringLiteral("检查更新")));
}

void UpdateCheck::startLaunchCheck() {
    const QString current = QCoreApplication::applicationVersion();
    if (current.isEmpty()) {
        return;
    }
    // The guarded pointer makes a late answer harmless once this object is gone. A failed check
    // leaves the badge as it was, while a successful one that found nothing newer clears it.
    ProjectionUpdates::check(
        current, [self = QPointer<UpdateCheck>(this)](ProjectionUpdates::Answer answer) {
            if (self && !answer.failure) {
                self->setUpdateBadge(answer.newer);
            }
        });
}

void UpdateCheck::checkForUpdate() {
    const QString current = QCoreApplication::applicationVersion();
    if (checkingUpdates || current.isEmpty()) {
        return;
    }
    // The flag turns away a second manual check until the answer arrives. Passing the stored
    // version back changes the title to the checking text and keeps the badge.
    checkingUpdates = true;
    updateButton->setEnabled(false);
    setUpdateBadge(updateAvailable);
    ProjectionUpdates::check(current, [self = QPointer<UpdateCheck>(this),
                                       current](ProjectionUpdates::Answer answer) {
        if (!self) {
            return;
        }
        // Cleared before the redraw below, otherwise the button would keep its checking text.
        // After a failure the version found earlier stays on the badge.
        self->checkingUpdates = false;
        self->updateButton->setEnabled(true);
        self->setUpdateBadge(answer.failure ? self->updateAvailable : answer.newer);
        // Looked up when the answer arrives, so the prompt opens on the window in use then, not
        // necessarily the one active at the click.
        QWidget* parent =
            QApplication::activeWindow() ? QApplication::activeWindow() : self->window.data();
        QMessageBox* alert = nullptr;
        if (answer.failure) {
            alert = Sheet::alert(parent, QStringLiteral("暂时无法检查更新"),
                                 QStringLiteral("请联网后重试。"));
            alert->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
        } else if (answer.newer) {
            alert = Sheet::alert(parent, QStringLiteral("发现新版 v") + *answer.newer,
                                 QStringLiteral("当前为 v") + current + QStringLiteral("。"));
            QAbstractButton* download =
                alert->addButton(localized(QStringLiteral("前往下载页")), QMessageBox::AcceptRole);
            alert->addButton(localized(QStringLiteral("稍后")), QMessageBox::RejectRole);
            // Only this button needs a handler, as the other one merely closes the alert.
            connect(download, &QAbstractButton::clicked,
                    [] { QDesktopServices::openUrl(ProjectionUpdates::downloadPage()); });
        } else {
            alert = Sheet::alert(parent, QStringLiteral("当前已是最新版"),
                                 QStringLiteral("已安装 v") + current + QStringLiteral("。"));
            alert->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
        }
        alert->setObjectName(QStringLiteral("updateAlert"));
        // `open` returns at once, unlike `exec`, so this callback does not wait for the user.
        alert->open();
    });
}
