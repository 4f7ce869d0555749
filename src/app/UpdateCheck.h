#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class ProjectionUpdateButton;
class QWidget;

// The update check as the user sees it: the quiet check at launch, the manual check with its
// prompt, and the badge on the window's update button. Main thread.
class UpdateCheck : public QObject {
    Q_OBJECT
public:
    // Prompts without an active window open on `window`.
    UpdateCheck(ProjectionUpdateButton& button, QWidget* window);
    ~UpdateCheck() override;

    // Redraws the badge on success; shows nothing on failure.
    void startLaunchCheck();
    void checkForUpdate();

private:
    void setUpdateBadge(const std::optional<QString>& version);

    QPointer<ProjectionUpdateButton> updateButton;
    QPointer<QWidget> window;
    std::optional<QString> updateAvailable;
    bool checkingUpdates = false;
};
