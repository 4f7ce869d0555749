/*
 * Keeps a single app running per user session and carries the actions of later starts to it.
 * claim() takes the bus name, or listens on a local socket where there is no session bus;
 * forward() makes the same choice through sessionBus(), so two starts meet only when they see the
 * same environment. Both channels end in activate() and perform(), which run the callbacks given
 * to claim(). The receiving handlers check action names before they call perform(), and each
 * refusal travels back as one error text that forward() collects.
 */
#include "app/ProjectionInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>

const QString ProjectionInstance::serviceName = QStringLiteral("com.qorvi.Vistrel");
const QString ProjectionInstance::objectPath = QStringLiteral("/com/qorvi/Vistrel");

namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");
const QString refusedError = QStringLiteral("com.qorvi.Vistrel.Error.NotNow");
const QString unknownError = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
// Milliseconds for each single wait, not for the whole exchange: forward() with three actions
// makes four bus calls, and each may take up to five seconds.
constexpr int localTimeoutMs = 5000;

// Only a bus named in the environment: never one that D-Bus would autolaunch for us.
std::optional<QDBusConnection> sessionBus() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return std::nullopt;
    }
    // A bus that is named but does not connect counts as no bus, so both claim() and forward()
    // then turn to the local socket.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    return bus;
}

// The local socket of this user session: inside $XDG_RUNTIME_DIR, which only its user can enter.
QString localSocketPath() {
    // claim() and forward() must arrive at the same path. With XDG_RUNTIME_DIR set to
    // /run/user/1000 the socket is /run/user/1000/vistrel-instance; with the variable empty it
    // lies in the temporary folder.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    return folder + QStringLiteral("/vistrel-instance");
}

// org.freedesktop.Application on the bus; actions that cannot run answer a D-Bus error.
class ApplicationObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // The instance is also the QObject parent, so this object is deleted with it and claim() need
    // not keep a pointer to it.
    explicit ApplicationObject(ProjectionInstance& instance)
        : QObject(&instance), instance(instance) {}

public slots:
    void Activate(const QVariantMap&) { instance.activate(); }
    void Open(const QStringList& uris, const QVariantMap&) {
        // Stops at the first refusal: files before it have already been handed to the action,
        // those after it are not tried, and the caller gets a single error.
        for (const QString& uri : uris) {
            const QUrl url(uri);
            const QString path = url.isLocalFile() ? url.toLocalFile() : uri;
            if (const auto error =
                    instance.perform(QStringLiteral("import-code"), QVariantList{path})) {
                sendErrorReply(refusedError, *error);
                return;
            }
        }
    }
    void ActivateAction(const QString& name, const QVariantList& parameter, const QVariantMap&) {
        // Checked before perform(), so callers can tell a name that does not exist (UnknownMethod)
        // from a known action that is refused at the moment (NotNow).
        if (!ProjectionCommandLine::actionNames().contains(name)) {
            sendErrorReply(unknownError, QStringLiteral("no action named '%1'").arg(name));
            return;
        }
        // Parameters arrive as variants wrapped once more by the "av" signature.
        QVariantList parameters;
        for (const QVariant& value : parameter) {
            // Takes off the wrapping that forward() puts on, so perform() gets plain values; a
            // value that comes without it passes as it is.
            parameters << (value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant()
                                                            : value);
        }
        if (const auto error = instance.perform(name, parameters)) {
            sendErrorReply(refusedError, *error);
        }
    }

private:
    ProjectionInstance& instance;
};

} // namespace

ProjectionInstance::ProjectionInstance(std::function<void()> activate, Perform perform)
    : activate_(std::move(activate)), perform_(std::move(perform)) {}

ProjectionInstance::~ProjectionInstance() {
    // The exported object unregisters itself as it goes, with this instance.
    if (onBus) {
        if (auto bus = sessionBus()) {
            bus->unregisterService(serviceName);
        }
    }
    if (local) {
        local->close();
        QLocalServer::removeServer(localSocketPath());
    }
}

std::optional<QString> ProjectionInstance::perform(const QString& name,
                                                   const QVariantList& parameters) const {
    return perform_(name, parameters);
}

ProjectionInstance::Forwarded
ProjectionInstance::forward(const std::vector<ProjectionCommandLine::Action>& actions) {
    Forwarded result;
    if (auto bus = sessionBus()) {
        // With a bus present its answer is final: no owner means no running instance, and the
        // local socket is not tried.
        if (!bus->interface()->isServiceRegistered(serviceName)) {
            return result;
        }
        // Set before the calls, so a refusal or a timeout still counts as reached and shows up in
        // the errors instead of as a missing instance.
        result.reached = true;
        const auto call = [&](const QString& method, const QVariantList& arguments) {
            QDBusMessage message = QDBusMessage::createMethodCall(serviceName, objectPath,
                                                                  applicationInterface, method);
            message.setArguments(arguments);
            const QDBusMessage reply = bus->call(message, QDBus::Block, localTimeoutMs);
            // An error is noted and the remaining calls are still made, so one refused action does
            // not hold back the next.
            if (reply.type() == QDBusMessage::ErrorMessage) {
                result.errors << reply.errorMessage();
            }
        };
        // Sent even when there are no actions, so a plain second start still brings the window
        // forward.
        call(QStringLiteral("Activate"), {QVariantMap()});
        for (const auto& action : actions) {
            QVariantList parameters;
            for (const QVariant& value : action.parameters) {
                parameters << QVariant::fromValue(QDBusVariant(value));
            }
            call(QStringLiteral("ActivateAction"), {action.name, parameters, QVariantMap()});
        }
        return result;
    }

    QLocalSocket socket;
    socket.connectToServer(localSocketPath());
    if (!socket.waitForConnected(localTimeoutMs)) {
        return result;
    }
    result.reached = true;
    // One JSON request per line, answered by one line: empty for done, else the reason.
    QJsonArray requests;
    for (const auto& action : actions) {
        requests.append(QJsonObject{
            {QStringLiteral("action"), action.name},
            {QStringLiteral("parameters"), QJsonArray::fromVariantList(action.parameters)}});
    }
    // Compact JSON escapes line breaks inside strings, so the newline at the end is the only one
    // and marks where serveLocal() may start reading.
    socket.write(QJsonDocument(requests).toJson(QJsonDocument::Compact) + '\n');
    // Counts answer lines, one for each action. Several can arrive in one read, so the inner loop
    // drains them before waiting again; three actions are done after three lines, however they
    // were split up.
    for (std::size_t answered = 0; answered < actions.size();) {
        if (!socket.canReadLine() && !socket.waitForReadyRead(localTimeoutMs)) {
            result.errors << QStringLiteral("the running instance did not answer");
            break;
        }
        while (socket.canReadLine()) {
            const QString line = QString::fromUtf8(socket.readLine()).trimmed();
            if (!line.isEmpty()) {
                result.errors << line;
            }
            ++answered;
        }
    }
    return result;
}

std::unique_ptr<ProjectionInstance> ProjectionInstance::claim(std::function<void()> activate,
                                                              Perform perform) {
    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<ProjectionInstance> instance(
        new ProjectionInstance(std::move(activate), std::move(perform)));
    if (auto bus = sessionBus()) {
        auto* object = new ApplicationObject(*instance);
        // The object is exported before the name is taken, so whoever sees the name on the bus
        // finds the object already there.
        if (!bus->registerObject(objectPath, object, QDBusConnection::ExportAllSlots)) {
            return nullptr;
        }
        // Without queueing, a name that is already owned gives a reply other than
        // ServiceRegistered at once. That is how the second of two simultaneous starts learns that
        // it lost.
        const auto reply = bus->interface()->registerService(
            serviceName, QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            return nullptr;
        }
        instance->onBus = true;
        return instance;
    }
    return instance->listenLocally() ? std::move(instance) : nullptr;
}

bool ProjectionInstance::listenLocally() {
    local = new QLocalServer(this);
    // Limits the socket to the same user. It has to be set before listen(), which creates the
    // socket with these permissions.
    local->setSocketOptions(QLocalServer::UserAccessOption);
    if (!local->listen(localSocketPath())) {
        // A socket file left by an instance that was killed: take it over when nobody answers.
        QLocalSocket probe;
        probe.connectToServer(localSocketPath());
        if (probe.waitForConnected(500)) {
            return false;
        }
        QLocalServer::removeServer(localSocketPath());
        if (!local->listen(localSocketPath())) {
            return false;
        }
    }
    connect(local, &QLocalServer::newConnection, this, &ProjectionInstance::serveLocal);
    return true;
}

void ProjectionInstance::serveLocal() {
    while (QLocalSocket* client = local->nextPendingConnection()) {
        // The socket deletes itself on disconnect, and the readyRead connection goes with it, so
        // the raw pointer captured below is not used after that.
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            while (client->canReadLine()) {
                // Only whole lines are read, so a request that arrives in pieces waits in the
                // buffer. A line that does not parse gives an empty array: the window comes
                // forward and nothing is answered.
                const QJsonArray requests = QJsonDocument::fromJson(client->readLine()).array();
                activate();
                for (const QJsonValue& request : requests) {
                    const QString name = request[QStringLiteral("action")].toString();
                    const QVariantList parameters =
                        request[QStringLiteral("parameters")].toArray().toVariantList();
                    std::optional<QString> error;
                    if (!ProjectionCommandLine::actionNames().contains(name)) {
                        error = QStringLiteral("no action named '%1'").arg(name);
                    } else {
                        error = perform(name, parameters);
                    }
                    QString answer = error.value_or(QString());
                    // forward() counts lines as answers, so a reason of two lines would pass for
                    // two actions; "a\nb" is sent as "a b".
                    answer.replace(QLatin1Char('\n'), QLatin1Char(' '));
                    client->write(answer.toUtf8() + '\n');
                }
            }
        });
    }
}

#include "ProjectionInstance.moc"
