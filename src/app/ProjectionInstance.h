#pragma once

#include "app/ProjectionCommandLine.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

// One running app per user session. The first start owns the name "com.qorvi.Vistrel" on the
// session bus and exports org.freedesktop.Application at /com/qorvi/Vistrel; where there is no
// session bus it listens on a local socket in $XDG_RUNTIME_DIR instead. Later starts hand their
// actions to it and end. Main thread.
class ProjectionInstance : public QObject {
    Q_OBJECT
public:
    // Runs one action; none when it ran, else why it cannot run now.
    using Perform =
        std::function<std::optional<QString>(const QString& name, const QVariantList& parameters)>;

    static const QString serviceName;
    static const QString objectPath;

    // What became of handing the actions to a running instance.
    struct Forwarded {
        // True when an instance answered; the caller then ends.
        bool reached = false;
        // One line per refused action.
        QStringList errors;
    };
    // Asks the running instance, if there is one, to come to the front and run `actions`.
    static Forwarded forward(const std::vector<ProjectionCommandLine::Action>& actions);

    // Becomes the session's instance: `activate` brings the window forward, `perform` runs
    // actions. None when another instance won the name first.
    static std::unique_ptr<ProjectionInstance> claim(std::function<void()> activate,
                                                     Perform perform);
    ~ProjectionInstance() override;

    // The exported interface's calls; public for Qt's D-Bus dispatch.
    void activate() const { activate_(); }
    std::optional<QString> perform(const QString& name, const QVariantList& parameters) const;

private:
    ProjectionInstance(std::function<void()> activate, Perform perform);
    bool listenLocally();
    void serveLocal();

    std::function<void()> activate_;
    Perform perform_;
    QLocalServer* local = nullptr;
    bool onBus = false;
};
