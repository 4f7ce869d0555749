// Tool discovery and the debug-bridge wait that brings a session online.
#include "app/App.h"

#include "app/AdbDeadlines.h"
#include "app/AdbTargets.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "services/ToolDiscovery.h"

#include <QFileInfo>
#include <QThread>

namespace {

// Finds the external tools and waits until the glasses answer over adb. waitForAdb connects adb to
// the tunnel's local port, polls the device state on a background thread and posts the outcome to
// the main thread: online once the device is ready, finish when the deadline has passed. online
// then keeps the mirror launch in resumeMirror, notes the time in transportReadyAt and starts the
// mirror. These steps carry the session id, so a late result does not reach a newer session.
bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

std::optional<QString> App::tool(const QString& name) {
    return ToolDiscovery::find(name);
}

// Gives both paths or nothing, so a caller never gets a client without its server file. The server
// has to be readable but not executable, as it runs on the Android device and not here.
std::optional<App::BundledClient> App::bundledClient() {
    const auto resources = Resources::folder();
    if (!resources) {
        return std::nullopt;
    }
    BundledClient client{*resources + QStringLiteral("/scrcpy/scrcpy"),
                         *resources + QStringLiteral("/scrcpy/scrcpy-server")};
    const QFileInfo server(client.server);
    if (!isExecutableFile(client.executable) || !server.isFile() || !server.isReadable()) {
        return std::nullopt;
    }
    return client;
}

// Runs on a background thread. Reads session state only through synchronous calls onto the main
// thread and changes it only by posting there, where the app and the session id are checked
// again: the app may be gone before the wait ends.
void App::waitForAdb(const QPointer<App>& self, QUuid id, const QString& adbPath,
                     const std::optional<QString>& scrcpy, const QString& target) {
    const auto isCurrent = [&self, id] {
        bool current = false;
        SerialQueue::main().sync([&] { current = self && self->sessionID == id; });
        return current;
    };
    const auto postIfCurrent = [&self, id](std::function<void(App&)> work) {
        SerialQueue::main().post([self, id, work = std::move(work)] {
            if (self && self->sessionID == id) {
                work(*self);
            }
        });
    };

    AdbTargets::connecting(target);
    // Targets a killed run left "offline" in the adb server go before this one comes.
    AdbTargets::disconnectEarlier(adbPath);
    Process::run(adbPath, {QStringLiteral("connect"), target}, adbConnectDeadline);
    // The session may have ended while connect was blocking. The target is then taken out of adb
    // again, because it may have been added after the session's end.
    if (!isCurrent()) {
        AdbTargets::disconnect(adbPath, target);
        return;
    }
    constexpr double deadline = 40.0;
    constexpr double fastWindow = 3.0;
    const double started = Uptime::seconds();
    bool lastUnauthorized = false;
    while (Uptime::seconds() - started < deadline) {
        if (!isCurrent()) {
            return;
        }
        const QString state =
            Process::run(adbPath, {QStringLiteral("-s"), target, QStringLiteral("get-state")},
                         adbLocalDeadline)
                .output;
        // Compared as a whole: an error such as "device unauthorized" contains the word too and
        // must not count as online.
        if (state == QLatin1String("device")) {
            postIfCurrent([id, adbPath, scrcpy, target](App& app) {
                app.online(id, adbPath, scrcpy, target);
            });
            return;
        }
        const bool unauthorized = state.contains(QLatin1String("unauthorized"));
        if (unauthorized) {
            // Posted on the change to unauthorized, not on every poll, so the same status is not
            // set twice a second.
            if (!lastUnauthorized) {
                postIfCurrent([](App& app) {
                    app.setStatus(QStringLiteral("若眼镜显示 USB 调试授权，请在眼镜上确认。"));
                });
            }
            QThread::msleep(500);
        } else {
            // Polls every 150 ms in the first 3 seconds, when a ready device usually shows up,
            // then every 500 ms.
            QThread::msleep(Uptime::seconds() - started < fastWindow ? 150 : 500);
        }
        lastUnauthorized = unauthorized;
    }
    // The last poll decides the advice: confirm the prompt on the glasses, or check the cable and
    // the debugging switch.
    const QString text =
        lastUnauthorized ? QStringLiteral("请在眼镜上确认 USB 调试授权，再重新连接。")
                         : QStringLiteral("眼镜未能连接。请检查数据线，并在 Tavik AI App "
                                          "打开「眼镜 ADB 调试」。开启路径见「眼镜连接帮助」。");
    postIfCurrent([text](App& app) { app.finish(text, true); });
}

void App::online(QUuid id, const QString& adbPath, const std::optional<QString>& scrcpy,
                 const QString& target) {
    if (sessionID != id) {
        return;
    }
    resumeMirror = [self = QPointer<App>(this), scrcpy, adbPath, target, id] {
        if (self) {
            self->launchMirror(scrcpy, adbPath, target, id);
        }
    };
    connectedForAudio = true;
    // From here on transportFailed treats a failure as an interruption to recover from, and its
    // stability window is counted from this moment.
    transportReadyAt = Uptime::seconds();
    resumeMirror();
    updateReceiverAudio();
}
