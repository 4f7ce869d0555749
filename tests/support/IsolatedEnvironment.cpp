#include "support/IsolatedEnvironment.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

IsolatedEnvironment::IsolatedEnvironment()
    : scratch(QDir::tempPath() + QStringLiteral("/vistrel-test-XXXXXX")) {
    const QString root = scratch.path();
    for (const char* sub : {"home", "tmp", "config", "runtime", "data", "cache"}) {
        QDir(root).mkpath(QString::fromLatin1(sub));
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto set = [](const char* name, const QString& value) { qputenv(name, value.toUtf8()); };
    const auto setUnlessGiven = [&](const char* name, const QString& value) {
        if (qEnvironmentVariableIsEmpty(name)) {
            set(name, value);
        }
    };
    set("VISTREL_TEST_SCRATCH", root);
    set("HOME", root + QStringLiteral("/home"));
    set("TMPDIR", root + QStringLiteral("/tmp"));
    set("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    set("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    set("XDG_DATA_HOME", root + QStringLiteral("/data"));
    set("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
    // Qt's accessibility reaches for a bus; without one D-Bus would autolaunch a bus that outlives
    // this process. Tests that need a session bus start their own.
    setUnlessGiven("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("disabled:"));
    // The app checks for updates at launch: never at the real release site, and a closed loopback
    // port answers at once. Update tests point it at their own server.
    setUnlessGiven("VISTREL_UPDATE_URL",
                   QStringLiteral("https://127.0.0.1:%1").arg(TestSupport::freeLoopbackPort()));
    setUnlessGiven("ANDROID_ADB_SERVER_PORT", QString::number(TestSupport::freeLoopbackPort()));
}

IsolatedEnvironment::~IsolatedEnvironment() {
    // Only a server this process (or what it started) ran listens on its private port.
    QProcess killServer;
    killServer.start(QStringLiteral("adb"), {QStringLiteral("kill-server")});
    killServer.waitForFinished(10'000);
}
