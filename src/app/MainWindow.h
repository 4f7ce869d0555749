#pragma once

#include "services/ProjectionDiagnostics.h"
#include "ui/ProjectionStatusBadge.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QShortcut;
class ProjectionContentButton;
class ProjectionDangerButton;
class ProjectionPrimaryButton;
class ProjectionSecondaryButton;
class ProjectionUpdateButton;

// The main window: the pairing stage, the session stage with its status line, the playback
// preferences and the foot, and the application menu. It shows what it is told and reports what
// the user asks for through its signals; what a request starts is decided elsewhere. Closing it
// asks to quit; the window stays until the teardown allows the exit.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Centred on its screen at its first size, in front and focused.
    void showFirstTime();
    void bringToFront();

    // None shows the pairing stage; a heading shows the session stage under it.
    void setSessionStage(const std::optional<QString>& text);
    void setStatus(const QString& text,
                   std::optional<ProjectionStatusBadge::Tone> tone = std::nullopt);
    void setPairingControlsEnabled(bool enabled);
    // The end button is usable exactly while it shows.
    void showStopButton(bool shown);
    void showPreviewButton(bool shown);

    QString typedAddress() const;
    QString typedCode() const;
    void setAddress(const QString& address);
    void clearCode();

    // The switches follow the session's wishes; setting them reports nothing.
    void setFullscreenChecked(bool on);
    void setAudioChecked(bool on);
    // `text` is a source text; `toolTip` none keeps the one shown.
    void setAudioStatus(const QString& text, const std::optional<QString>& toolTip = std::nullopt);

    // Puts a window that is about to show beside this one, on the same screen.
    void placeBeside(QWidget& other) const;

    void toggleManualFields();
    void toggleAddressFields();
    void togglePlaybackPreferences();
    void showGlassesConnectionHelp();
    // Asks in a sheet whether to quit, naming what would be lost; quitConfirmed follows a yes.
    void askToQuit(bool recording);

    ProjectionUpdateButton& updateButton() const { return *update; }
    // What the status line and the heading show, for the diagnostics.
    ProjectionDiagnostics::Facts diagnosticsFacts() const;

signals:
    void startRequested();
    void scanRequested();
    void importRequested();
    void desktopCodeRequested();
    void endRequested();
    void reopenRequested();
    void fullscreenToggled(bool on);
    void audioToggled(bool on);
    void aboutRequested();
    void updateCheckRequested();
    void languageRequested();
    // The window's close button.
    void closeRequested();
    // The menu's quit item or Ctrl+Q.
    void quitRequested();
    void quitConfirmed();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Return outside a text field presses the window's default button.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildMenu();
    void configureWindow();
    void setPlaybackPreferencesShown(bool shown);

    QLineEdit* ip = nullptr;
    QLineEdit* code = nullptr;
    QWidget* manualFields = nullptr;
    QWidget* addressFields = nullptr;
    QWidget* pairingStage = nullptr;
    QWidget* sessionActions = nullptr;
    QLabel* sessionHeading = nullptr;
    QWidget* preferencesPanel = nullptr;
    // Escape closes the playback preferences while they show.
    QShortcut* preferencesEscape = nullptr;
    QPointer<QMessageBox> quitQuestion;
    ProjectionContentButton* manualDisclosure = nullptr;
    ProjectionContentButton* addressDisclosure = nullptr;
    QCheckBox* audioSwitch = nullptr;
    QLabel* audioStatus = nullptr;
    QCheckBox* fullscreen = nullptr;
    ProjectionStatusBadge* status = nullptr;
    ProjectionSecondaryButton* previewButton = nullptr;
    ProjectionSecondaryButton* start = nullptr;
    ProjectionDangerButton* stop = nullptr;
    ProjectionPrimaryButton* showDesktopQr = nullptr;
    ProjectionSecondaryButton* scan = nullptr;
    ProjectionSecondaryButton* importQr = nullptr;
    ProjectionUpdateButton* update = nullptr;
    QPointer<QAbstractButton> defaultButton;
    // The last few error texts of the status line, oldest first, for the diagnostics.
    QStringList recentErrors;
};
