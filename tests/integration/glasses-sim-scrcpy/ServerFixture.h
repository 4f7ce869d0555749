#pragma once

#include "adb/AdbDaemon.h"
#include "common/AppProcess.h"
#include "common/EventsLog.h"
#include "common/GlassesSandbox.h"
#include "scrcpy/ScrcpyServerStandIn.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// How a test reaches the server: straight through its launcher and abstract socket, or as the
// desktop does, through the real adb and the simulated glasses' daemon (push, forward tcp:0,
// shell -n with the command line).
enum class Transport { direct, adb };

// A private glasses sandbox and events log per test, the server it started and what that
// printed and exited with.
class ServerFixture : public ::testing::Test {
protected:
    ServerFixture();
    ~ServerFixture() override;

    // Pushes the server file to `jar` and runs the command line; false when it was refused
    // at once (direct only).
    bool start(Transport transport, const QString& commandLine, const QString& jar,
               const ScrcpyServerStandIn::Options& options = {});
    // Ends the server as a closed shell stream does.
    void stop();

    // A connection to the server's socket, retried while it is not listening yet.
    std::unique_ptr<QIODevice> connect(const QString& socketName);
    // Reads until `done` holds or the time runs out; false on time-out.
    static bool readUntil(QIODevice& device, const std::function<bool(const QByteArray&)>& done,
                          int milliseconds = 10000);

    QByteArray consoleText();
    std::optional<int> exitStatus();
    std::vector<QJsonObject> events(const QString& name) const;

    QString root;
    GlassesSandbox sandbox;
    QString eventsPath;
    EventsLog eventsLog;

private:
    struct Console {
        std::mutex lock;
        QByteArray text;
        std::optional<int> status;
    };

    Transport transport = Transport::direct;
    std::shared_ptr<Console> console = std::make_shared<Console>();
    std::unique_ptr<AppProcess> process;
    std::unique_ptr<AdbDaemon> daemon;
    QString serial;
    quint16 forwardPort = 0;
    std::unique_ptr<QProcess> shell;
};
