// The main window's widgets, its menu, its two stages and the status line.
#include "app/MainWindow.h"

#include "compose/PreviewPlacement.h"
#include "platform/Settings.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionAdaptiveRow.h"
#include "ui/ProjectionBrandMark.h"
#include "ui/ProjectionCard.h"
#include "ui/ProjectionContentButton.h"
#include "ui/ProjectionDangerButton.h"
#include "ui/ProjectionHero.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionScene.h"
#include "ui/ProjectionScrollDocument.h"
#include "ui/ProjectionSecondaryButton.h"
#include "ui/ProjectionSymbol.h"
#include "ui/ProjectionTypography.h"
#include "ui/ProjectionUpdateButton.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds the main window and switches it between pairing and a running session. configureWindow
// lays out both stages once, and later calls show, hide or relabel the parts instead of rebuilding
// them. User actions leave the window as signals, while state comes back through setters such as
// setSessionStage and setStatus, which also keeps the latest errors for diagnosticsFacts. The
// disclosure sections and the playback preferences are handled inside the window. This constant is
// the untranslated path to the glasses' debugging switch, passed through localized where it is
// shown.
const QString glassesAdbSetupPath =
    QStringLiteral("Tavik AI App → 主页 → 设置（⚙️）→ 开发者 → "
                   "打开「眼镜 ADB 调试」");

// Appends "tone text" lines for every status text to $VISTREL_QA_STATUS_LOG, so tests outside the
// process can follow a session. A line feed inside a text is written as "\n" to keep one line each.
void recordStatus(ProjectionStatusBadge::Tone tone, const QString& text) {
    // Read on every call. Unset and empty both mean that no log is written.
    const QString path = qEnvironmentVariable("VISTREL_QA_STATUS_LOG");
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    // Opened for appending and closed again with each line, so a reader can follow while the app
    // runs. A file that cannot be opened is skipped without a message, as the log must not disturb
    // a session.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        QString line = text;
        line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        file.write(
            (ProjectionStatusBadge::toneName(tone) + QLatin1Char(' ') + line + QLatin1Char('\n'))
                .toUtf8());
    }
}

// Translates the text itself, so callers pass the Chinese source and not a string that has already
// been through localized.
QLabel* wrappingLabel(const QString& text, double size, bool secondary) {
    auto* label = new QLabel(localized(text));
    label->setWordWrap(true);
    label->setFont(ProjectionTypography::font(size, false));
    if (secondary) {
        // A palette role instead of a fixed colour, so the dimmed text follows the system's light
        // or dark palette.
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

} // namespace

// Builds the window without showing it; showFirstTime or bringToFront does that.
MainWindow::MainWindow() {
    // Closing must not destroy the window: its owner keeps using it, and closeEvent turns a close
    // into a request.
    setAttribute(Qt::WA_DeleteOnClose, false);
    buildMenu();
    setWindowTitle(localized(QStringLiteral("Qorvi眼镜投屏 Mac")));
    configureWindow();
}

MainWindow::~MainWindow() = default;

// Sets the first size and centres the window on its screen. Later calls to the front go through
// bringToFront, which leaves the size and place the user has chosen.
void MainWindow::showFirstTime() {
    resize(660, 452);
    if (const QScreen* place = screen()) {
        // Both centres are needed because move takes the top left corner. On an available area of
        // 1440 by 875 starting at (0, 25) the centres are (719, 462) and (329, 225), which puts
        // the window at (390, 237).
        move(place->availableGeometry().center() - rect().center());
    }
    show();
    raise();
    activateWindow();
}

// Refuses the close and passes the wish on, so whoever listens to closeRequested decides whether
// to ask, hide or quit. This also holds for close() called from code: the window stays open.
void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    emit closeRequested();
}

// Gives Return and the keypad's Enter a default button, which a QMainWindow does not have by
// itself, unlike a dialog.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // isVisibleTo also looks at the parents up to this window: during a session the pairing stage
    // is hidden, so Return does not open a pairing code. A focused line edit is left out because
    // Return there has its own meaning; in the code field it connects, and the click must not come
    // on top of that.
    if (isReturn && defaultButton && defaultButton->isVisibleTo(this) &&
        defaultButton->isEnabled() && !qobject_cast<QLineEdit*>(focusWidget())) {
        defaultButton->click();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// Entries that concern the whole app emit a signal, while the connection help and the preferences
// are handled by the window itself.
void MainWindow::buildMenu() {
    QMenu* menu = menuBar()->addMenu(localized(QStringLiteral("Qorvi眼镜投屏 Mac")));
    connect(menu->addAction(localized(QStringLiteral("关于「Qorvi眼镜投屏 Mac」"))),
            &QAction::triggered, this, &MainWindow::aboutRequested);
    connect(menu->addAction(localized(QStringLiteral("检查更新"))), &QAction::triggered, this,
            &MainWindow::updateCheckRequested);
    connect(menu->addAction(localized(QStringLiteral("眼镜连接帮助…"))), &QAction::triggered, this,
            &MainWindow::showGlassesConnectionHelp);
    menu->addSeparator();
    QAction* settings = menu->addAction(localized(QStringLiteral("设置…")));
    // Some platforms (Linux desktops among them) have no standard key for settings.
    const QList<QKeySequence> standard = QKeySequence::keyBindings(QKeySequence::Preferences);
    settings->setShortcuts(standard.isEmpty() ? QList{QKeySequence(Qt::CTRL | Qt::Key_Comma)}
                                              : standard);
    // On macOS Qt uses this role to move the entry to its usual place in the application menu.
    // Other platforms leave it in this menu.
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &MainWindow::togglePlaybackPreferences);
    menu->addSeparator();
    QAction* quit = menu->addAction(localized(QStringLiteral("退出「Qorvi眼镜投屏 Mac」")));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Emits the request without quitting, so a running projection can lead to askToQuit first.
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);
}

// Called once, from the constructor. The order in which widgets are added is their order on
// screen: the top bar, the scrolling column with pairing, session and preferences, then the foot.
// It ends in the pairing stage, with the session parts, both extra sections and the preferences
// hidden.
void MainWindow::configureWindow() {
    // Smaller than the first size of 660 by 452; whatever no longer fits is reached through the
    // scroll area.
    setMinimumSize(470, 360);
    auto* scene = new ProjectionScene;
    setCentralWidget(scene);
    auto* root = new QVBoxLayout(scene);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Top bar: the brand mark in the middle, the language button at the trailing end.
    auto* topBar = new QWidget;
    auto* top = new QHBoxLayout(topBar);
    top->setContentsMargins(16, 10, 16, 4);
    auto* language = new QToolButton;
    const QString languageName =
        ProjectionLanguage::isEnglish() ? QStringLiteral("English") : QStringLiteral("简体中文");
    language->setIcon(
        QIcon(ProjectionSymbol(QStringLiteral("globe"))
                  .pixmap(18, palette().color(QPalette::WindowText), devicePixelRatioF())));
    language->setAutoRaise(true);
    language->setAccessibleName(localized(QStringLiteral("语言")));
    language->setAccessibleDescription(languageName);
    language->setToolTip(localized(QStringLiteral("语言")) + QStringLiteral(" · ") + languageName);
    language->setObjectName(QStringLiteral("language"));
    connect(language, &QToolButton::clicked, this, &MainWindow::languageRequested);
    auto* brand = new ProjectionBrandMark;
    brand->setAccessibleName(QStringLiteral("Qorvi Tavik"));
    // An empty space as wide as the language button balances it on the other side. With a button
    // 30 pixels wide, 30 pixels on the left keep the brand mark in the middle of the bar.
    top->addSpacing(language->sizeHint().width());
    top->addStretch();
    top->addWidget(brand);
    top->addStretch();
    top->addWidget(language);
    root->addWidget(topBar);

    auto* document = new ProjectionScrollDocument;
    // The one entry with a stretch factor: extra height goes to the scroll area, while the top bar
    // and the foot keep theirs.
    root->addWidget(document->makeScrollArea(), 1);
    auto* columnWidget = new QWidget;
    document->add(columnWidget);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(24, 8, 24, 16);
    column->setSpacing(14);

    // Pairing stage.
    pairingStage = new QWidget;
    auto* pairing = new QVBoxLayout(pairingStage);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->setSpacing(12);
    showDesktopQr = new ProjectionPrimaryButton(localized(QStringLiteral("显示电脑投屏码")),
                                                QStringLiteral("qrcode"));
    connect(showDesktopQr, &QAbstractButton::clicked, this, &MainWindow::desktopCodeRequested);
    // The button that keyPressEvent clicks on Return.
    defaultButton = showDesktopQr;
    manualDisclosure = new ProjectionContentButton(localized(QStringLiteral("其他连接方式")));
    manualDisclosure->setSymbol(QStringLiteral("chevron.right"));
    manualDisclosure->setSymbolAfterTitle(true);
    connect(manualDisclosure, &QAbstractButton::clicked, this, &MainWindow::toggleManualFields);
    auto* hero = new ProjectionHero(
        localized(QStringLiteral("MacBook")), QStringLiteral("laptopcomputer"),
        localized(QStringLiteral("眼镜投屏")),
        localized(QStringLiteral("眼镜接到安卓手机，手机与这台 Mac 连同一 Wi-Fi。")));
    hero->addAction(showDesktopQr);
    hero->addAction(manualDisclosure);
    pairing->addWidget(hero);

    auto* manualCard = new ProjectionCard;
    // Kept as the whole card, so that toggleManualFields shows or hides the section with a single
    // call.
    manualFields = manualCard;
    QVBoxLayout* manual = manualCard->column(10);
    manual->addWidget(wrappingLabel(
        QStringLiteral("用电脑扫码或导入截图前，先在手机上点「显示投屏码」。"), 13, true));
    auto* codeRow = new ProjectionAdaptiveRow(10);
    scan = new ProjectionSecondaryButton(localized(QStringLiteral("用电脑摄像头扫码")),
                                         QStringLiteral("camera.viewfinder"));
    connect(scan, &QAbstractButton::clicked, this, &MainWindow::scanRequested);
    importQr = new ProjectionSecondaryButton(localized(QStringLiteral("导入投屏码截图…")),
                                             QStringLiteral("photo"));
    connect(importQr, &QAbstractButton::clicked, this, &MainWindow::importRequested);
    codeRow->add(scan);
    codeRow->add(importQr);
    manual->addWidget(codeRow);
    addressDisclosure =
        new ProjectionContentButton(localized(QStringLiteral("手动输入地址和配对码")));
    connect(addressDisclosure, &QAbstractButton::clicked, this, &MainWindow::toggleAddressFields);
    manual->addWidget(addressDisclosure, 0, Qt::AlignLeft);
    addressFields = new QWidget;
    auto* address = new QVBoxLayout(addressFields);
    address->setContentsMargins(0, 0, 0, 0);
    address->setSpacing(8);
    // Starts with the address that App::begin stored at the last attempt, or empty when there is
    // none. The code is not prefilled.
    ip = new QLineEdit(Settings::text(QStringLiteral("phoneIP")).value_or(QString()));
    ip->setPlaceholderText(localized(QStringLiteral("手机 Wi-Fi IPv4 地址，可附带端口 37843")));
    ip->setAccessibleName(localized(QStringLiteral("手机地址")));
    code = new QLineEdit;
    code->setPlaceholderText(localized(QStringLiteral("手机上显示的配对码")));
    code->setAccessibleName(localized(QStringLiteral("配对码")));
    for (QLineEdit* field : {ip, code}) {
        field->setFont(ProjectionTypography::font(13, false));
        field->setMinimumHeight(32);
    }
    start = new ProjectionSecondaryButton(localized(QStringLiteral("手动连接")),
                                          QStringLiteral("link"));
    connect(start, &QAbstractButton::clicked, this, &MainWindow::startRequested);
    // Return in the code field connects, as the row's only action.
    connect(code, &QLineEdit::returnPressed, this, &MainWindow::startRequested);
    // The code is long: the user can show it to compare it with the phone's.
    auto* reveal = new QToolButton;
    reveal->setObjectName(QStringLiteral("revealCode"));
    reveal->setAutoRaise(true);
    reveal->setFont(ProjectionTypography::font(13, false));
    // The one place that changes the echo mode, the button's text and its accessible name, so the
    // three cannot drift apart. The pointers are captured by value because the lambda outlives
    // this function in the connection below.
    const auto showCode = [code = code, reveal](bool shown) {
        code->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        reveal->setText(localized(shown ? QStringLiteral("隐藏") : QStringLiteral("显示")));
        reveal->setAccessibleName(
            localized(shown ? QStringLiteral("隐藏配对码") : QStringLiteral("显示配对码")));
    };
    // Starts masked, and gives the button its first text.
    showCode(false);
    // Takes the next state from the field itself instead of a separate flag: a field that is not
    // in Normal mode becomes readable, and the other way round.
    connect(reveal, &QToolButton::clicked, reveal,
            [code = code, showCode] { showCode(code->echoMode() != QLineEdit::Normal); });
    auto* codeField = new QHBoxLayout;
    codeField->setSpacing(6);
    codeField->addWidget(code, 1);
    codeField->addWidget(reveal);
    address->addWidget(ip);
    address->addLayout(codeField);
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(start);
    startRow->addStretch();
    address->addLayout(startRow);
    manual->addWidget(addressFields);
    // Hidden separately from the section around it, so opening the other ways to connect does not
    // show the address fields as well.
    addressFields->hide();
    manualFields->hide();
    pairing->addWidget(manualFields);
    column->addWidget(pairingStage);

    // Session block.
    sessionHeading = new QLabel;
    sessionHeading->setFont(ProjectionTypography::font(22, true));
    sessionHeading->setAlignment(Qt::AlignHCenter);
    sessionHeading->hide();
    column->addWidget(sessionHeading);
    // Stays outside both stages, so setSessionStage leaves it visible and messages can be read
    // while pairing as well as during a session.
    status = new ProjectionStatusBadge(QString(), ProjectionStatusBadge::Tone::info);
    column->addWidget(status, 0, Qt::AlignHCenter);
    sessionActions = new QWidget;
    auto* actions = new QHBoxLayout(sessionActions);
    actions->setContentsMargins(0, 0, 0, 0);
    previewButton = new ProjectionSecondaryButton(localized(QStringLiteral("重新打开预览")),
                                                  QStringLiteral("play.rectangle"));
    connect(previewButton, &QAbstractButton::clicked, this, &MainWindow::reopenRequested);
    stop = new ProjectionDangerButton(localized(QStringLiteral("结束投屏")),
                                      QStringLiteral("stop.fill"));
    connect(stop, &QAbstractButton::clicked, this, &MainWindow::endRequested);
    actions->addStretch();
    actions->addWidget(previewButton);
    actions->addWidget(stop);
    actions->addStretch();
    // The row and its two buttons are hidden separately. setSessionStage shows the row;
    // showStopButton and showPreviewButton decide what appears in it.
    sessionActions->hide();
    column->addWidget(sessionActions);

    // Playback preferences.
    auto* preferencesCard = new ProjectionCard;
    preferencesPanel = preferencesCard;
    QVBoxLayout* preferences = preferencesCard->column(10);
    auto* preferencesHeader = new QHBoxLayout;
    auto* preferencesTitle = new QLabel(localized(QStringLiteral("播放偏好")));
    preferencesTitle->setFont(ProjectionTypography::font(15, true));
    auto* preferencesClose = new QToolButton;
    preferencesClose->setObjectName(QStringLiteral("preferencesClose"));
    preferencesClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    preferencesClose->setAutoRaise(true);
    preferencesClose->setAccessibleName(localized(QStringLiteral("关闭播放偏好")));
    preferencesClose->setToolTip(localized(QStringLiteral("关闭播放偏好")));
    connect(preferencesClose, &QToolButton::clicked, this,
            [this] { setPlaybackPreferencesShown(false); });
    preferencesHeader->addWidget(preferencesTitle);
    preferencesHeader->addStretch();
    preferencesHeader->addWidget(preferencesClose);
    preferences->addLayout(preferencesHeader);
    preferencesEscape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Enabled just while the preferences are shown, so that Escape keeps its usual effect at other
    // times.
    preferencesEscape->setEnabled(false);
    connect(preferencesEscape, &QShortcut::activated, this,
            [this] { setPlaybackPreferencesShown(false); });
    auto* switches = new QHBoxLayout;
    // On toggled, which a click and a screen reader's toggle both give; the app sets them with
    // signals blocked.
    fullscreen = new QCheckBox(localized(QStringLiteral("启动时全屏")));
    connect(fullscreen, &QCheckBox::toggled, this, &MainWindow::fullscreenToggled);
    audioSwitch = new QCheckBox(localized(QStringLiteral("在电脑上播放眼镜声音")));
    audioSwitch->setToolTip(localized(QStringLiteral("播放眼镜系统声音，眼镜仍可继续出声")));
    connect(audioSwitch, &QCheckBox::toggled, this, &MainWindow::audioToggled);
    for (QCheckBox* box : {fullscreen, audioSwitch}) {
        box->setFont(ProjectionTypography::font(13, false));
        switches->addWidget(box);
    }
    switches->addStretch();
    preferences->addLayout(switches);
    // Empty until setAudioStatus fills it.
    audioStatus = wrappingLabel(QString(), 12, true);
    preferences->addWidget(audioStatus);
    preferencesPanel->hide();
    column->addWidget(preferencesPanel);
    // Takes the height left over, so the sections stay together at the top instead of spreading
    // out.
    column->addStretch();

    // Foot.
    auto* foot = new QWidget;
    auto* footRow = new QHBoxLayout(foot);
    footRow->setContentsMargins(16, 4, 16, 10);
    update = new ProjectionUpdateButton;
    update->setObjectName(QStringLiteral("updateButton"));
    // The same signal as the menu's entry, so both ways start the same check.
    connect(update, &QAbstractButton::clicked, this, &MainWindow::updateCheckRequested);
    auto* footAbout = new ProjectionContentButton(localized(QStringLiteral("关于")));
    footAbout->setObjectName(QStringLiteral("about"));
    connect(footAbout, &QAbstractButton::clicked, this, &MainWindow::aboutRequested);
    footRow->addStretch();
    footRow->addWidget(update);
    footRow->addWidget(footAbout);
    footRow->addStretch();
    root->addWidget(foot);

    // Named after their fields, so tools and tests can find them.
    const std::pair<QObject*, const char*> named[] = {{ip, "ip"},
                                                      {code, "code"},
                                                      {manualFields, "manualFields"},
                                                      {addressFields, "addressFields"},
                                                      {pairingStage, "pairingStage"},
                                                      {sessionActions, "sessionActions"},
                                                      {sessionHeading, "sessionHeading"},
                                                      {preferencesPanel, "preferencesPanel"},
                                                      {manualDisclosure, "manualDisclosure"},
                                                      {addressDisclosure, "addressDisclosure"},
                                                      {audioSwitch, "audioSwitch"},
                                                      {audioStatus, "audioStatus"},
                                                      {fullscreen, "fullscreen"},
                                                      {status, "status"},
                                                      {previewButton, "previewButton"},
                                                      {start, "start"},
                                                      {stop, "stop"},
                                                      {showDesktopQr, "showDesktopQr"},
                                                      {scan, "scan"},
                                                      {importQr, "importQr"}};
    for (const auto& [object, name] : named) {
        object->setObjectName(QLatin1String(name));
    }
    // A new window has no session to end. The button is disabled as well as hidden, the same pair
    // of states that showStopButton changes together.
    stop->setEnabled(false);
    stop->hide();
    previewButton->hide();
}

// A text selects the session stage with that heading, and nullopt selects the pairing stage. An
// empty string is still a text and gives a session with a blank heading. The stop and preview
// buttons keep their own state, so callers set them separately, as begin does with showStopButton.
void MainWindow::setSessionStage(const std::optional<QString>& text) {
    pairingStage->setVisible(!text);
    sessionActions->setVisible(text.has_value());
    sessionHeading->setVisible(text.has_value());
    // Cleared when pairing returns, so a later session cannot briefly show the old heading.
    sessionHeading->setText(text ? localized(*text) : QString());
}

// Shows a message, logs it and remembers it if it is an error. Without a tone the badge settles on
// one itself, so the rest works with currentTone, read after the badge has been set, and not with
// the argument.
void MainWindow::setStatus(const QString& text, std::optional<ProjectionStatusBadge::Tone> tone) {
    status->setStatus(text, tone);
    // Logs the text as the caller passed it, before translation, so the log does not depend on the
    // interface language.
    recordStatus(status->currentTone(), text);
    if (status->currentTone() == ProjectionStatusBadge::Tone::danger) {
        // The badge sits below the pairing controls and may be scrolled out of sight; an error has
        // to be seen.
        ProjectionScrollDocument::reveal(status);
        recentErrors.append(text);
        // Keeps the five latest errors, oldest first: a sixth drops the first. The same text twice
        // takes two places.
        while (recentErrors.size() > 5) {
            recentErrors.removeFirst();
        }
    }
}

void MainWindow::setPairingControlsEnabled(bool enabled) {
    // The element type is spelled out because the three buttons have different classes, from which
    // a braced list cannot deduce a common one.
    for (QWidget* control : std::initializer_list<QWidget*>{start, showDesktopQr, importQr}) {
        control->setEnabled(enabled);
    }
}

// Also needs the session stage: while sessionActions is hidden, a button shown here does not
// appear until that row does.
void MainWindow::showStopButton(bool shown) {
    stop->setEnabled(shown);
    stop->setVisible(shown);
}

void MainWindow::showPreviewButton(bool shown) {
    if (shown) {
        previewButton->setText(localized(QStringLiteral("重新打开预览")));
    }
    previewButton->setVisible(shown);
}

// Returned as typed, including stray spaces; checking it is up to the caller.
QString MainWindow::typedAddress() const {
    return ip->text();
}

QString MainWindow::typedCode() const {
    return code->text();
}

// Changes the field but does not store the address.
void MainWindow::setAddress(const QString& address) {
    ip->setText(address);
}

void MainWindow::clearCode() {
    code->clear();
}

void MainWindow::setFullscreenChecked(bool on) {
    // Holds until the end of the function, so setting the box from code does not come back as
    // fullscreenToggled, as if the user had clicked it. The box still repaints.
    const QSignalBlocker quiet(fullscreen);
    fullscreen->setChecked(on);
}

void MainWindow::setAudioChecked(bool on) {
    // As for the fullscreen box: without this, showing the current state would be taken for a new
    // request for sound.
    const QSignalBlocker quiet(audioSwitch);
    audioSwitch->setChecked(on);
}

// Without a tool tip the previous one stays; an empty string removes it. The text is translated
// here, while the tool tip is shown exactly as given.
void MainWindow::setAudioStatus(const QString& text, const std::optional<QString>& toolTip) {
    audioStatus->setText(localized(text));
    if (toolTip) {
        audioStatus->setToolTip(*toolTip);
    }
}

// Sets the other window's size and place from this window's frame, the free screen area and the
// other's own size and minimum size. Meant to be called before the other is shown. Without a
// screen it changes nothing.
void MainWindow::placeBeside(QWidget& other) const {
    if (const QScreen* place = screen()) {
        // Before it is shown the other window has no frame yet: this one's tells its size.
        const QRect frame = frameGeometry();
        const QRect content = geometry();
        // The margins are this window's frame less its content on each side. With a frame of 660
        // by 480 at (100, 100) and content of 660 by 452 at (100, 128), they are 0 on the left,
        // right and bottom and 28 at the top, for the title bar.
        other.setGeometry(PreviewPlacement::place(
            frame, place->availableGeometry(),
            QMargins(content.left() - frame.left(), content.top() - frame.top(),
                     frame.right() - content.right(), frame.bottom() - content.bottom()),
            other.size(), other.minimumSize()));
    }
}

ProjectionDiagnostics::Facts MainWindow::diagnosticsFacts() const {
    // isVisibleTo asks whether the heading would show if the window did, so a running session is
    // reported even while the window itself is hidden. Outside a session the heading is an empty
    // string.
    return {status->currentText(),
            sessionHeading->isVisibleTo(this) ? sessionHeading->text() : QString(), recentErrors};
}

// Shown first, because raising or activating a hidden window has no visible effect.
void MainWindow::bringToFront() {
    show();
    raise();
    activateWindow();
}

void MainWindow::toggleManualFields() {
    // isHidden reads the widget's own flag. isVisible would also be false when a parent or the
    // window is hidden, and the toggle would then open a section that is already open.
    const bool showing = manualFields->isHidden();
    manualFields->setVisible(showing);
    if (showing) {
        manualDisclosure->setText(localized(QStringLiteral("收起其他连接方式")));
        manualDisclosure->setSymbol(QStringLiteral("chevron.down"));
        // At the window's first size the section opens below the fold.
        ProjectionScrollDocument::reveal(manualFields);
    } else {
        manualDisclosure->setText(localized(QStringLiteral("其他连接方式")));
        manualDisclosure->setSymbol(QStringLiteral("chevron.right"));
        // Closing also folds the address fields and resets their button, so the section opens next
        // time in its short form with matching labels.
        addressFields->hide();
        addressDisclosure->setText(localized(QStringLiteral("手动输入地址和配对码")));
    }
}

// Opens or folds the address and code fields within the manual section. The label is chosen from
// the same value as the visibility, so the two agree.
void MainWindow::toggleAddressFields() {
    const bool showing = addressFields->isHidden();
    addressFields->setVisible(showing);
    addressDisclosure->setText(localized(showing ? QStringLiteral("收起手动连接")
                                                 : QStringLiteral("手动输入地址和配对码")));
    if (showing) {
        // Comes after setVisible, since a hidden field cannot take the keyboard focus at once.
        ip->setFocus(Qt::OtherFocusReason);
        ProjectionScrollDocument::reveal(addressFields);
    }
}

void MainWindow::togglePlaybackPreferences() {
    // The menu's shortcut can be used while the window is hidden or behind others; the panel would
    // then open unseen.
    bringToFront();
    setPlaybackPreferencesShown(preferencesPanel->isHidden());
}

// The menu, the close button and Escape all end up here, so the panel and its Escape shortcut
// change together.
void MainWindow::setPlaybackPreferencesShown(bool shown) {
    preferencesPanel->setVisible(shown);
    preferencesEscape->setEnabled(shown);
    if (shown) {
        // The panel is the last block of the column and can open below the visible part.
        ProjectionScrollDocument::reveal(preferencesPanel);
    }
}

// Opens the help as a window-modal sheet and returns at once; the sheet deletes itself when
// closed.
void MainWindow::showGlassesConnectionHelp() {
    auto* sheet = new QMessageBox(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setText(localized(QStringLiteral("首次连接眼镜")));
    // Two separate translation entries: the path is shared text, and the advice carries the blank
    // line between them in its own key, so changing that line break also changes the key.
    sheet->setInformativeText(
        localized(glassesAdbSetupPath) +
        localized(QStringLiteral(
            "\n\n打开开关后，用能传数据的 USB-C 线把眼镜接到安卓手机，再扫码。若眼镜弹出 USB "
            "调试授权，请在眼镜上确认。")));
    sheet->addButton(localized(QStringLiteral("好")), QMessageBox::AcceptRole);
    sheet->open();
}

// Asks before quitting and returns at once; the answer comes later as quitConfirmed, or not at all
// if the user keeps going. recording changes the wording, not the course of things.
void MainWindow::askToQuit(bool recording) {
    bringToFront();
    // One question at a time. A second call brings the open one forward with its wording
    // unchanged, even if recording differs. Nothing here resets quitQuestion, so it has to become
    // null by itself when the dialog deletes itself on closing.
    if (quitQuestion) {
        quitQuestion->raise();
        quitQuestion->activateWindow();
        return;
    }
    auto* question = new QMessageBox(this);
    question->setObjectName(QStringLiteral("quitQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    question->setIcon(QMessageBox::Question);
    question->setText(localized(recording ? QStringLiteral("正在录制，要退出吗？")
                                          : QStringLiteral("正在投屏，要退出吗？")));
    question->setInformativeText(
        localized(recording ? QStringLiteral("退出会停止录制（已录下的部分会保存），并断开眼镜。")
                            : QStringLiteral("退出会结束投屏，并断开眼镜。")));
    // Keeping is the default: Return or Escape leaves everything running.
    QPushButton* keep = question->addButton(
        localized(recording ? QStringLiteral("继续录制") : QStringLiteral("继续投屏")),
        QMessageBox::RejectRole);
    QPushButton* quit =
        question->addButton(localized(QStringLiteral("退出")), QMessageBox::DestructiveRole);
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    // Connected to this button alone, so closing the question in another way leaves the session
    // untouched.
    connect(quit, &QAbstractButton::clicked, this, &MainWindow::quitConfirmed);
    quitQuestion = question;
    question->open();
}
