#pragma once

#include "services/ProjectionDiagnostics.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

// The About panel with its notices (privacy, open-source licences) and the diagnostics summary
// copied for support. Main thread.
class AboutPanel : public QObject {
    Q_OBJECT
public:
    // The panel opens over `window`; `facts` tells what the main window shows at the time of a
    // copy.
    AboutPanel(QWidget* window, std::function<ProjectionDiagnostics::Facts()> facts);
    ~AboutPanel() override;

    void showAbout();
    void showPrivacyNotice();
    void showOpenSourceLicenses();
    void copyDiagnostics();

private:
    // The notices open on the panel when it shows, else on the main window.
    QWidget* noticeParent() const;

    QPointer<QWidget> window;
    const std::function<ProjectionDiagnostics::Facts()> facts;
    QPointer<QWidget> aboutPanel;
    QString creatorCredit;
};
