// About with its notices, the diagnostics summary, the update check with its badge and prompt,
// and the language switch.
#include "app/App.h"

#include "pairing/dialogs/DesktopPairingPanel.h"
#include "platform/Settings.h"
#include "services/ProjectionDiagnostics.h"
#include "services/ProjectionLanguage.h"
#include "services/ProjectionLicenses.h"
#include "services/ProjectionUpdates.h"
#include "session/GlassesSession.h"
#include "ui/ProjectionAdaptiveRow.h"
#include "ui/ProjectionBrandMark.h"
#include "ui/ProjectionContentButton.h"
#include "ui/ProjectionPillTag.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionSecondaryButton.h"
#include "ui/ProjectionTypography.h"
#include "ui/ProjectionUpdateButton.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A window-modal alert on `parent` that deletes itself when answered.
QMessageBox* sheet(QWidget* parent, const QString& title, const QString& text) {
    auto* alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Title and text are translated here, so callers pass the Chinese source strings. Button
    // labels are added by the callers, who translate them themselves where needed.
    alert->setText(localized(title));
    alert->setInformativeText(localized(text));
    return alert;
}

// The text is shown as given, so callers translate it first. The label has no parent until a
// layout takes it in.
QLabel* centredLabel(const QString& text, double size, bool bold) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setFont(ProjectionTypography::font(size, bold));
    return label;
}

// The full licence texts: the components on the left, the selected one's text on the right.
void showLicenseTexts(QWidget* parent) {
    auto* dialog = new QDialog(parent);
    // open() at the end returns at once, so the dialog lives on the heap and deletes itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(localized(QStringLiteral("第三方开源许可")));
    dialog->resize(760, 520);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(centredLabel(
        localized(QStringLiteral("此版本所用的 FFmpeg 与 x264 以 GPL 授权发布。")), 13, false));
    auto* row = new QHBoxLayout;
    auto* list = new QListWidget;
    list->setAccessibleName(localized(QStringLiteral("组件")));
    list->setMaximumWidth(220);
    auto* text = new QPlainTextEdit;
    text->setReadOnly(true);
    text->setAccessibleName(localized(QStringLiteral("许可全文")));
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Items are added in the order of components(), so a row number in the list is also the index
    // of its component in the handler below.
    for (const auto& component : ProjectionLicenses::components()) {
        list->addItem(component.name + QStringLiteral(" · ") + component.licence);
    }
    QObject::connect(list, &QListWidget::currentRowChanged, text, [text](int row) {
        const auto& all = ProjectionLicenses::components();
        // The row is -1 when nothing is selected, which would otherwise turn into a huge index in
        // the cast below.
        if (row < 0 || row >= static_cast<int>(all.size())) {
            return;
        }
        const QString body = ProjectionLicenses::text(all[static_cast<std::size_t>(row)]);
        // A licence text that comes back empty is replaced by a message, so the user does not face
        // a blank pane.
        text->setPlainText(body.isEmpty() ? localized(QStringLiteral("找不到许可全文。")) : body);
    });
    // Comes after the connection on purpose: selecting the first row fires the handler and fills
    // the text pane. With an empty list nothing is selected and the pane stays empty.
    list->setCurrentRow(0);
    row->addWidget(list);
    // The stretch of 1 gives spare width to the text, while the list stays within its 220 pixels.
    row->addWidget(text, 1);
    column->addLayout(row, 1);
    auto* close = new QPushButton(localized(QStringLiteral("好")));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(close, 0, Qt::AlignRight);
    dialog->open();
}

} // namespace

// The panel is built on the first call and kept in aboutPanel. Later calls bring the same one to
// the front, and the notices opened from it use it as their parent.
void App::showAbout() {
    if (aboutPanel) {
        aboutPanel->show();
        aboutPanel->raise();
        aboutPanel->activateWindow();
        return;
    }
    auto* panel = new QDialog(window, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel->setObjectName(QStringLiteral("aboutPanel"));
    // Closing the panel just hides it, so the next showAbout finds it again. The main window, as
    // its parent, deletes it in the end.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setWindowTitle(localized(QStringLiteral("关于「Qorvi眼镜投屏 Mac」")));
    panel->resize(392, 694);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 32, 16, 24);
    column->setSpacing(14);
    column->addStretch();
    column->addWidget(new ProjectionBrandMark, 0, Qt::AlignHCenter);
    column->addWidget(centredLabel(localized(QStringLiteral("Qorvi眼镜投屏 Mac")), 20, true));
    if (!creatorCredit.isEmpty()) {
        column->addWidget(centredLabel(creatorCredit, 12, false));
    }
    column->addWidget(
        new ProjectionPillTag(QStringLiteral("v") + QCoreApplication::applicationVersion() +
                              localized(QStringLiteral(" · 适用于带显示的Qorvi AI 眼镜"))),
        0, Qt::AlignHCenter);
    // Side by side when they fit, stacked otherwise (English titles are longer).
    auto* buttons = new ProjectionAdaptiveRow(8);
    // Each title is paired with the App method its button calls, so a further button takes one
    // more row here. The titles are plain UTF-8 literals, converted and translated in the loop.
    const std::pair<const char*, void (App::*)()> actions[] = {
        {"隐私与免责", &App::showPrivacyNotice},
        {"开源许可", &App::showOpenSourceLicenses},
        {"复制诊断信息", &App::copyDiagnostics}};
    for (const auto& [title, action] : actions) {
        auto* button = new ProjectionSecondaryButton(localized(QString::fromUtf8(title)));
        QObject::connect(button, &QAbstractButton::clicked, this, action);
        buttons->add(button);
    }
    column->addWidget(buttons, 0, Qt::AlignHCenter);
    column->addStretch();
    auto* close = new ProjectionPrimaryButton(localized(QStringLiteral("关闭")));
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(close, &QAbstractButton::clicked, panel, &QDialog::close);
    column->addWidget(close, 0, Qt::AlignHCenter);
    aboutPanel = panel;
    if (window) {
        // Subtracts half the panel's size from the middle of the window. For a 392 by 694 panel
        // its own centre is (195, 346), so a window centred at (800, 500) puts it at (605, 154).
        // Without a window the position is left to the system.
        panel->move(window->geometry().center() - panel->rect().center());
    }
    panel->show();
    panel->raise();
}

void App::showPrivacyNotice() {
    // The alert belongs to the About panel once that has been built, otherwise to the main window,
    // and blocks that window until it is answered.
    QMessageBox* alert = sheet(
        aboutPanel ? aboutPanel.data() : window.data(), QStringLiteral("隐私政策与独立软件声明"),
        QStringLiteral(
            "独立软件声明\n本软件是适用于带显示的Qorvi AI 眼镜的独立工具，与眼镜厂商无关联，"
            "亦未获其认可或授权。文中提及的产品名称与商标归各自所有者所有。\n\n"
            "隐私\n本软件完全在本机运行，不收集、不上传任何账户信息、眼镜画面、声音或录像。\n"
            "版本检查仅通过 HTTPS 读取发布网站上公开的版本清单。\n"
            "摄像头仅用于在本机识别手机上的投屏码，不保存、不上传任何图像。\n"
            "本地网络仅用于与同一网络中手机之间的 TLS 1.2 投屏通道。\n"
            "截图与录屏只保存在你的“图片”和“影片”文件夹中。"));
    alert->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
    alert->open();
}

void App::showOpenSourceLicenses() {
    QWidget* parent = aboutPanel ? aboutPanel.data() : window.data();
    QMessageBox* alert = sheet(
        parent, QStringLiteral("第三方开源许可"),
        QStringLiteral(
            "完整的许可全文随应用一同提供。\n\n"
            "scrcpy 客户端与服务端（Apache License "
            "2.0）：用于低延迟视频解码、音画同步录制与交互控制。"
            "源代码：https://github.com/Genymobile/scrcpy\n"
            "HarmonyOS Sans SC 字体：依 HarmonyOS Sans 许可协议分发。\n"
            "Qt、FFmpeg、x264、OpenSSL、ZXing-cpp、libqrencode 与 OpenCV：各依其许可协议分发；"
            "此版本所用的 FFmpeg 与 x264 以 GPL 授权发布。"));
    // Clicking any button of a message box closes it, and this one then deletes itself. The
    // licence dialog is therefore opened on the alert's parent, not on the alert.
    QAbstractButton* texts =
        alert->addButton(localized(QStringLiteral("查看许可全文…")), QMessageBox::ActionRole);
    alert->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
    // The parent is guarded because the click comes after this method has returned.
    QObject::connect(texts, &QAbstractButton::clicked, parent,
                     [parent = QPointer<QWidget>(parent)] {
                         if (parent) {
                             showLicenseTexts(parent);
                         }
                     });
    alert->open();
}

// The status, heading and recent errors are taken at the moment of the click. The report itself is
// ready later, in the callback, so what it says about the session is as of the request.
void App::copyDiagnostics() {
    const ProjectionDiagnostics::Facts facts{
        status->currentText(),
        sessionHeading->isVisibleTo(window) ? sessionHeading->text() : QString(), recentErrors};
    // The tools are asked for their versions away from the main thread.
    ProjectionDiagnostics::collect(
        facts, ProjectionDiagnostics::openGLRenderer(),
        [self = QPointer<App>(this)](const QString& text) {
            // The app object may have gone while the tools were answering. The rest uses the
            // clipboard and widgets, which Qt allows on the main thread alone, so the callback has
            // to arrive there.
            if (!self) {
                return;
            }
            QGuiApplication::clipboard()->setText(text);
            // The parent is picked when the answer arrives, not at the click, so it is a window
            // that still exists.
            QMessageBox* alert = sheet(
                self->aboutPanel ? self->aboutPanel.data() : self->window.data(),
                QStringLiteral("诊断信息已复制"),
                QStringLiteral("已将版本、系统环境与工具状态复制到剪贴板（不含任何配对密钥），"
                               "可直接粘贴发送给作者排查。"));
            alert->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
            alert->open();
        });
}

// Stores the version and redraws the whole button. The title depends on checkingUpdates, so that
// flag must be up to date before the call; an empty version removes the badge.
void App::setUpdateBadge(const std::optional<QString>& version) {
    updateAvailable = version;
    const QString title =
        localized(checkingUpdates ? QStringLiteral("正在检查…") : QStringLiteral("检查更新"));
    updateButton->setText(title);
    updateButton->setBadged(version.has_value());
    // The badge can only be seen, so the accessible name carries the new version for screen
    // readers while the visible title stays the same.
    updateButton->setAccessibleName(
        version ? localized(QStringLiteral("检查更新，发现新版 ") + *version)
                : localized(QStringLiteral("检查更新")));
}

// The quiet check: it opens no alert and leaves checkingUpdates and the button alone.
// checkForUpdate is the one that reports to the user.
void App::startLaunchUpdateCheck() {
    const QString current = QCoreApplication::applicationVersion();
    // Without a version of its own the app has nothing to compare a published one with.
    if (current.isEmpty()) {
        return;
    }
    ProjectionUpdates::check(current,
                             [self = QPointer<App>(this)](ProjectionUpdates::Answer answer) {
                                 // A failed check leaves the badge as it was. A successful one
                                 // sets it, or removes it when nothing newer was found.
                                 if (self && !answer.failure) {
                                     self->setUpdateBadge(answer.newer);
                                 }
                             });
}

// The check the user asks for: the button is locked while it runs, and each of the three outcomes,
// failed, newer version or up to date, ends in an alert.
void App::checkForUpdate() {
    const QString current = QCoreApplication::applicationVersion();
    if (checkingUpdates || current.isEmpty()) {
        return;
    }
    checkingUpdates = true;
    updateButton->setEnabled(false);
    // Passes back the version already known, so the badge stays and just the title changes to say
    // that a check is running.
    setUpdateBadge(updateAvailable);
    ProjectionUpdates::check(current, [self = QPointer<App>(this),
                                       current](ProjectionUpdates::Answer answer) {
        if (!self) {
            return;
        }
        // Lowered before setUpdateBadge, which would otherwise leave the button saying that the
        // check still runs.
        self->checkingUpdates = false;
        self->updateButton->setEnabled(true);
        // A failure says nothing about versions, so one found earlier keeps its badge. A
        // successful answer replaces it, even with none.
        self->setUpdateBadge(answer.failure ? self->updateAvailable : answer.newer);
        // The user may have moved to another window of the app during the check, and the alert
        // goes there. When the app is not in front there is no active window, and the main one is
        // used.
        QWidget* parent =
            QApplication::activeWindow() ? QApplication::activeWindow() : self->window.data();
        QMessageBox* alert = nullptr;
        // Failure is tested first, because a failed answer without a newer version would otherwise
        // be shown as being up to date.
        if (answer.failure) {
            alert =
                sheet(parent, QStringLiteral("暂时无法检查更新"), QStringLiteral("请联网后重试。"));
            alert->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
        } else if (answer.newer) {
            alert = sheet(parent, QStringLiteral("发现新版 v") + *answer.newer,
                          QStringLiteral("当前为 v") + current + QStringLiteral("。"));
            QAbstractButton* download =
                alert->addButton(localized(QStringLiteral("前往下载页")), QMessageBox::AcceptRole);
            alert->addButton(localized(QStringLiteral("稍后")), QMessageBox::RejectRole);
            // Uses nothing from App, so it needs no guard; the connection ends with the button.
            QObject::connect(download, &QAbstractButton::clicked,
                             [] { QDesktopServices::openUrl(ProjectionUpdates::downloadPage()); });
        } else {
            alert = sheet(parent, QStringLiteral("当前已是最新版"),
                          QStringLiteral("已安装 v") + current + QStringLiteral("。"));
            alert->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
        }
        alert->setObjectName(QStringLiteral("updateAlert"));
        alert->open();
    });
}

// Marks the current language with a tick and leaves both language names untranslated, so that
// readers of either can find their own.
void App::showLanguage() {
    const bool english = ProjectionLanguage::isEnglish();
    QMessageBox* alert = sheet(window, QStringLiteral("语言 / Language"),
                               QStringLiteral("选择语言后，App 将重新打开。"));
    alert->setObjectName(QStringLiteral("languageAlert"));
    const QString check = QStringLiteral("✓  ");
    QPushButton* chinese = alert->addButton(
        (english ? QString() : check) + QStringLiteral("简体中文"), QMessageBox::ActionRole);
    QPushButton* englishButton = alert->addButton(
        (english ? check : QString()) + QStringLiteral("English"), QMessageBox::ActionRole);
    QPushButton* cancel =
        alert->addButton(localized(QStringLiteral("取消")), QMessageBox::RejectRole);
    // Cancel answers both Escape and Enter, so a stray key press does not relaunch the app.
    alert->setEscapeButton(cancel);
    alert->setDefaultButton(cancel);
    // Relaunching would end the projection, or the pairing under way, under the user's hands.
    if (glassesSession || hasSession() || desktopPairing) {
        (english ? chinese : englishButton)->setEnabled(false);
        // Replaces the text that sheet has set. Just the other language's button is disabled; the
        // current one may stay enabled, as chooseLanguage does nothing for it.
        alert->setInformativeText(localized(QStringLiteral("请结束当前投屏后再更改语言。")));
    }
    QObject::connect(chinese, &QAbstractButton::clicked, this, [this] { chooseLanguage(false); });
    QObject::connect(englishButton, &QAbstractButton::clicked, this,
                     [this] { chooseLanguage(true); });
    alert->open();
}

// Saves the choice first and relaunches afterwards, as the new process learns the language from
// Settings. If the relaunch fails, the stored value is put back.
void App::chooseLanguage(bool english) {
    // Picking the language already in use neither writes the setting nor relaunches.
    if (english == ProjectionLanguage::isEnglish()) {
        return;
    }
    const QString key = QStringLiteral("ProjectionLanguage");
    // Empty when no language has ever been stored, a case the restore below keeps apart from a
    // stored "zh" or "en".
    const std::optional<QString> previous = Settings::text(key);
    if (!Settings::setText(key, english ? QStringLiteral("en") : QStringLiteral("zh"))) {
        // A new start would come up in the old language.
        setStatus(QStringLiteral("无法保存语言设置。"));
        return;
    }
    // The new start reads the stored choice.
    const auto failed = [self = QPointer<App>(this), key, previous](const QString& reason) {
        qWarning("vistrel: cannot start anew: %s", qPrintable(reason));
        // With "zh" stored and English picked, "en" is written and a failure puts "zh" back. With
        // nothing stored the key is removed, so the default applies again. Otherwise the next
        // start would switch language although the user was told it had failed.
        if (previous) {
            Settings::setText(key, *previous);
        } else {
            Settings::remove(key);
        }
        if (self) {
            self->setStatus(QStringLiteral("无法重新打开 App。"));
        }
    };
    // relaunch is a function that may not have been set. The new choice is already stored at this
    // point, so this path has to undo it through `failed` as well.
    if (!relaunch) {
        failed(QStringLiteral("no way to start anew in this build"));
        return;
    }
    relaunch(failed);
}
