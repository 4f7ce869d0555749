// The session driver: attempts, the tunnel's callbacks and reconnects, the debug-bridge wait that
// brings a session online, showing the glasses' screen, the receiver audio and the teardown.
#include "app/SessionController.h"

#include "app/AdbDeadlines.h"
#include "app/AdbTargets.h"
#include "pairing/ManualPairing.h"
#include "platform/PoolWork.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "server/ScrcpyServerVersions.h"
#include "server/ServerLeftovers.h"
#include "services/ToolDiscovery.h"
#include "session/GlassesSession.h"
#include "transport/BridgeProtocol.h"
#include "transport/Tunnel.h"

#include <QDir>
#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <array>

namespace {

// Seconds before each reconnect, indexed by the step in transportFailed(): step 0 waits 0.25 s,
// step 3 waits 2.5 s.
constexpr std::array<double, 4> retryDelays{0.25, 0.75, 1.5, 2.5};
// Must not exceed the number of entries in retryDelays, because each step below this limit is used
// as an index into it.
constexpr int reconnectLimit = 4;
// Seconds a session must have been online for the next failure to start counting reconnects from
// the beginning.
constexpr double stabilityWindow = 8.0;

Q_LOGGING_CATEGORY(phoneInputLog, "com.qorvi.vistrel.phone.input")

const char* eventName(const PhonePreviewEvent& event) {
    // The position in this list is the index of the event's variant alternative, so a change in
    // the order or number of alternatives has to be made here too.
    static const char* const names[] = {"touch", "temple", "swipe", "wake", "menuState"};
    return names[event.value.index()];
}

bool remembered(const char* key) {
    // Only the exact word "true" counts, as rememberPlaybackChoices() writes it; a missing or
    // different value means off.
    return Settings::text(QString::fromLatin1(key)) == QLatin1String("true");
}

} // namespace

SessionController::SessionController(SerialQueue& networkQueue, Handlers handlers)
    : queue(networkQueue), handlers(std::move(handlers)),
      fullscreen(remembered("ProjectionFullscreen")),
      audioRequested(remembered("ProjectionAudio")) {}

SessionController::~SessionController() = default;

void SessionController::setStatus(const QString& text,
                                  std::optional<ProjectionStatusBadge::Tone> tone) {
    handlers.status(text, tone);
}

bool SessionController::recording() const {
    return glassesSession && glassesSession->recording();
}

void SessionController::startSession(const QString& typedAddress, const QString& typedCode) {
    // The result holds either a text that says what is wrong with the input or a pairing. With a
    // problem nothing of a current session is touched.
    const auto typed = ManualPairing::read(typedAddress, typedCode);
    if (const auto* problem = std::get_if<QString>(&typed)) {
        setStatus(*problem);
        return;
    }
    const Pairing& pairing = std::get<Pairing>(typed);
    begin(pairing.addresses, pairing.code, 0, false);
}

void SessionController::startPairing(const Pairing& pairing, bool scannedByPhone) {
    begin(pairing.addresses, pairing.code, 0, scannedByPhone);
}

// Starts one attempt with the first address; transportFailed() moves on to the others. A retryStep
// of 0 is a start by the user, 1 to 4 are reconnects, which changes the status texts and how a
// failure is handled.
void SessionController::begin(const QStringList& addresses, const QByteArray& bytes, int retryStep,
                              bool scannedByPhone) {
    if (addresses.isEmpty()) {
        return;
    }
    const QString address = addresses.first();
    // Makes a reconnect timer that is still running find its id gone, so it cannot start a second
    // attempt beside this one.
    pendingReconnect = QUuid();
    transportReadyAt.reset();
    handlers.attemptStarting(address);

    const auto adbPath = ToolDiscovery::find(QStringLiteral("adb"));
    // A failure here ends the attempt, a reconnect included: nothing is left waiting for it.
    if (!adbPath) {
        finish(QStringLiteral("投屏组件缺失，请重新解压「Qorvi眼镜投屏 Mac」。"), false);
        return;
    }
    const std::optional<QString> scrcpy = ToolDiscovery::find(QStringLiteral("scrcpy"));
    adb = adbPath;

    const QUuid id = QUuid::createUuid();
    // The code is the fingerprint followed directly by the secret, cut at the lengths the protocol
    // fixes.
    const QByteArray fingerprint = bytes.left(BridgeProtocol::fingerprintLength);
    const QByteArray secret =
        bytes.mid(BridgeProtocol::fingerprintLength, BridgeProtocol::secretLength);
    // Each callback arrives on the network queue and only posts to the main thread, where the
    // session id decides whether it still applies.
    const auto onMain = [self = QPointer<SessionController>(this),
                         id](std::function<void(SessionController&)> work) {
        SerialQueue::main().post([self, id, work = std::move(work)] {
            if (self && self->sessionID == id) {
                work(*self);
            }
        });
    };
    auto authenticated = [onMain, retryStep] {
        onMain([retryStep](SessionController& app) {
            app.setStatus(retryStep != 0 ? QStringLiteral("手机已重新连接，正在恢复画面…")
                                         : QStringLiteral("手机已连接，正在连接眼镜…"),
                          ProjectionStatusBadge::Tone::info);
        });
    };
    auto phoneInput = [onMain](const std::optional<PhonePreviewEvent>& event,
                               const PhonePreviewInput::Reply& reply) {
        onMain([event, reply](SessionController& app) { app.phoneInput(event, reply); });
    };
    // Carries the addresses, code and step of this attempt along, so transportFailed() can start
    // the next one without keeping them in members.
    auto report = [onMain, addresses, bytes, retryStep](const QString& message) {
        onMain([message, addresses, bytes, retryStep](SessionController& app) {
            app.transportFailed(message, addresses, bytes, retryStep);
        });
    };
    std::shared_ptr<Tunnel> created;
    try {
        created = Tunnel::create(queue, address, fingerprint, secret, std::move(authenticated),
                                 std::move(phoneInput), std::move(report));
    } catch (const std::exception& error) {
        // No adb target exists for this attempt yet, so there is nothing to release.
        finish(QStringLiteral("无法创建本地桥接 · ") + QString::fromUtf8(error.what()), false);
        return;
    }
    // The id and the tunnel are stored only once create() has succeeded. From here on, callbacks
    // with this id pass the check in onMain.
    sessionID = id;
    tunnel = created;
    Settings::setText(QStringLiteral("phoneIP"), address);

    handlers.pairingControlsEnabled(false);
    handlers.stage(QStringLiteral("正在连接眼镜"));
    handlers.stopShown(true);
    setStatus(retryStep != 0   ? QStringLiteral("正在重新连接手机…")
              : scannedByPhone ? QStringLiteral("已扫码，正在连接手机…")
                               : QStringLiteral("正在连接手机…"),
              ProjectionStatusBadge::Tone::info);

    created->start([onMain, adbPath = *adbPath, scrcpy, address](quint16 port) {
        onMain([port, adbPath, scrcpy, address](SessionController& app) {
            app.serial = QStringLiteral("127.0.0.1:") + QString::number(port);
            // The port changes with every session; the phone's address names the glasses.
            ServerLeftovers::identify(*app.serial, address);
            // The wait can last 40 seconds and blocks on adb processes, so it runs on the thread
            // pool and gets copies of what it needs.
            PoolWork::start(
                *QThreadPool::globalInstance(),
                [self = QPointer<SessionController>(&app), id = app.sessionID, adbPath, scrcpy,
                 target = *app.serial] { waitForAdb(self, id, adbPath, scrcpy, target); });
        });
    });
}

// finish() switches audio off. A caller that goes on with the same pairing reads the choice before
// finish() and puts it back with this.
void SessionController::restoreAudioRequest(bool requested) {
    setAudioRequested(requested);
    updateReceiverAudio();
}

// Decides what follows a tunnel failure, in this order: try the next address, give up on an
// outdated code, give up on a first attempt that never came online, give up at the limit, or
// schedule a reconnect.
void SessionController::transportFailed(const QString& message, const QStringList& addresses,
                                        const QByteArray& bytes, int step) {
    // Has to come before finish(), which takes the preview out of glassesSession.
    if (glassesSession) {
        glassesSession->connectionLost();
    }
    // Only while this attempt has not come online. The step stays the same, so going through the
    // addresses uses up no reconnects: with {a, b}, a failure of a begins again with {b}.
    if (!transportReadyAt && addresses.size() >= 2) {
        const bool requested = audioRequested;
        finish(message, true);
        restoreAudioRequest(requested);
        begin(addresses.mid(1), bytes, step, false);
        return;
    }
    // A phone with another certificate refuses this code on every try: the user needs a new one.
    if (message == Tunnel::outdatedCode) {
        finish(message, true);
        handlers.bringToFront();
        return;
    }
    // A stable session earns a fresh count. At step 3, a failure after 10 s online gives 0 and the
    // text says 1/4; after 5 s it stays 3 and says 4/4, and the attempt that follows runs as step
    // 4, where another early failure reaches the limit.
    const int next =
        transportReadyAt && Uptime::seconds() - *transportReadyAt >= stabilityWindow ? 0 : step;
    // A first attempt that never came online ends with its own message instead of being repeated,
    // as the address or code may simply be wrong.
    if (!transportReadyAt && step == 0) {
        finish(message, true);
        return;
    }
    if (next >= reconnectLimit) {
        finish(QStringLiteral("暂时无法恢复投屏。请确认安卓手机的桥接仍在运行，再重新扫码。"),
               true);
        return;
    }
    const QUuid reconnect = QUuid::createUuid();
    // Read now because finish() clears it.
    const bool requested = audioRequested;
    const QString text =
        QStringLiteral("投屏中断，正在重连（%1/%2）…").arg(next + 1).arg(reconnectLimit);
    // The reconnect is passed as the callback for a completed teardown, so the delay starts only
    // after the old tunnel has closed on its queue.
    finish(
        text, true,
        [self = QPointer<SessionController>(this), reconnect, requested, addresses, bytes, next] {
            if (!self || self->pendingReconnect != reconnect) {
                return;
            }
            // Converts seconds to the milliseconds the timer takes, 0.25 to 250.
            const int delay = static_cast<int>(retryDelays[next] * 1000);
            QTimer::singleShot(delay, Qt::PreciseTimer, self.data(),
                               [self, reconnect, requested, addresses, bytes, next] {
                                   // Checked a second time because the user can stop, or begin
                                   // another pairing, while the timer runs; both clear or replace
                                   // the id.
                                   if (!self || self->pendingReconnect != reconnect) {
                                       return;
                                   }
                                   self->restoreAudioRequest(requested);
                                   // One more than the step just used, so the attempt is never
                                   // step 0 and counts as a reconnect.
                                   self->begin(addresses, bytes, next + 1, false);
                               });
        });
    // Has to follow finish(), which resets this id. The callback above passes through the network
    // queue and back to the main thread, so it finds the new value.
    pendingReconnect = reconnect;
    setStatus(text, ProjectionStatusBadge::Tone::info);
    handlers.bringToFront();
    // finish() has just enabled pairing and hidden the stop button. During the delay the reverse
    // is wanted, as endSession() can also end a pending reconnect.
    handlers.pairingControlsEnabled(false);
    handlers.stage(QStringLiteral("正在恢复投屏"));
    handlers.stopShown(true);
}

// Runs on a background thread. Reads session state only through synchronous calls onto the main
// thread and changes it only by posting there, where the controller and the session id are
// checked again: the controller may be gone before the wait ends.
void SessionController::waitForAdb(const QPointer<SessionController>& self, QUuid id,
                                   const QString& adbPath, const std::optional<QString>& scrcpy,
                                   const QString& target) {
    const auto isCurrent = [&self, id] {
        bool current = false;
        SerialQueue::main().sync([&] { current = self && self->sessionID == id; });
        return current;
    };
    const auto postIfCurrent = [&self, id](std::function<void(SessionController&)> work) {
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
    // The session may have ended while connect was blocking, and the disconnect from finish() may
    // have run before the connect took effect, so the target is let go once more.
    if (!isCurrent()) {
        AdbTargets::disconnect(adbPath, target);
        return;
    }
    constexpr double deadline = 40.0;
    constexpr double fastWindow = 3.0;
    constexpr double connectAgainAfter = 2.0;
    // Both clocks start after the first connect, so the time that took is not part of the 40
    // seconds.
    const double started = Uptime::seconds();
    double connected = started;
    bool lastUnauthorized = false;
    while (Uptime::seconds() - started < deadline) {
        if (!isCurrent()) {
            return;
        }
        const QString state =
            Process::run(adbPath, {QStringLiteral("-s"), target, QStringLiteral("get-state")},
                         adbLocalDeadline)
                .output;
        // Only the exact word means that adb can use the glasses; other output, empty output
        // included, leads to another round.
        if (state == QLatin1String("device")) {
            postIfCurrent([id, adbPath, scrcpy, target](SessionController& app) {
                app.online(id, adbPath, scrcpy, target);
            });
            return;
        }
        const bool unauthorized = state.contains(QLatin1String("unauthorized"));
        if (unauthorized) {
            // Shows the hint when this state begins, not on every poll, so it does not keep
            // overwriting other status texts.
            if (!lastUnauthorized) {
                postIfCurrent([](SessionController& app) {
                    app.setStatus(QStringLiteral("若眼镜显示 USB 调试授权，请在眼镜上确认。"));
                });
            }
            QThread::msleep(500);
        } else {
            // adb retries a device it has, never one whose connect failed outright (its server
            // still starting on a loaded machine when the connect's deadline passed, say): such
            // a target stays unknown to it until it is asked again.
            if (state.contains(QLatin1String("not found")) &&
                Uptime::seconds() - connected >= connectAgainAfter) {
                Process::run(adbPath, {QStringLiteral("connect"), target}, adbConnectDeadline);
                connected = Uptime::seconds();
            }
            // Polls quickly at first, when the answer is most likely to change: every 150 ms for
            // the first 3 seconds, then every 500 ms, with the time adb itself takes on top.
            QThread::msleep(Uptime::seconds() - started < fastWindow ? 150 : 500);
        }
        lastUnauthorized = unauthorized;
    }
    // The last state seen picks the advice: a pending authorization needs a confirmation on the
    // glasses, anything else points to the cable and the debugging switch.
    const QString text =
        lastUnauthorized ? QStringLiteral("请在眼镜上确认 USB 调试授权，再重新连接。")
                         : QStringLiteral("眼镜未能连接。请检查数据线，并在 Tavik AI App "
                                          "打开「眼镜 ADB 调试」。开启路径见「眼镜连接帮助」。");
    postIfCurrent([text](SessionController& app) { app.finish(text, true); });
}

void SessionController::online(QUuid id, const QString& adbPath,
                               const std::optional<QString>& scrcpy, const QString& target) {
    if (sessionID != id) {
        return;
    }
    // Holds what is needed to show the screen again without another adb wait. It serves the first
    // launch, reopenPreview(), changeFullscreen() and the restart of the outside player, and being
    // set means there is a mirror to resume until finish() clears it.
    resumeMirror = [self = QPointer<SessionController>(this), scrcpy, adbPath, target, id] {
        if (self) {
            self->launchMirror(scrcpy, adbPath, target, id);
        }
    };
    connectedForAudio = true;
    // Starts the clock for stabilityWindow and tells transportFailed() that this attempt did come
    // online.
    transportReadyAt = Uptime::seconds();
    resumeMirror();
    // After the mirror on purpose: an open preview handles audio itself, and updateReceiverAudio()
    // starts a separate player only when there is none.
    updateReceiverAudio();
}

// Tries the built-in preview first and falls back to the outside scrcpy player. A missing file or
// player leaves the session online, while a player that fails to start ends it.
void SessionController::launchMirror(const std::optional<QString>& scrcpy, const QString& adbPath,
                                     const QString& target, QUuid id) {
    handlers.previewButtonShown(false);
    // Without the server file neither the preview nor the player can show anything: say what is
    // missing and where it goes. The glasses stay connected, so the user can stop, or supply the
    // file and reopen.
    if (const Resources::ServerLookup server = Resources::scrcpyServer(); !server.found) {
        mirrorUnavailable(missingServerText(server, true));
        return;
    }
    if (launchPreview(adbPath, target, id)) {
        return;
    }
    const std::optional<QString> executable = OutsidePlayer::client(scrcpy);
    if (!executable) {
        mirrorUnavailable(QStringLiteral("找不到 scrcpy 备用播放器。请重新安装投屏 App。"));
        return;
    }
    const auto error = player.startMirror(
        *executable, adbPath, target, fullscreen, [this, id](bool failed, const QString& lines) {
            // The exit of a player from an earlier session must not end the current one.
            if (sessionID != id) {
                return;
            }
            // changeFullscreen() closed the player to open it anew. The flag is lowered first, so
            // the next exit counts as a real end, and the relaunch reads the current fullscreen
            // value.
            if (restartingPreview) {
                restartingPreview = false;
                if (resumeMirror) {
                    resumeMirror();
                }
                return;
            }
            finish(failed ? QStringLiteral("scrcpy 退出 · ") + lines : QStringLiteral("投屏已结束"),
                   true);
        });
    if (error) {
        finish(QStringLiteral("启动 scrcpy 失败 · ") + *error, true);
        return;
    }
    handlers.stage(QStringLiteral("眼镜屏幕"));
    setStatus(QStringLiteral("眼镜屏幕正在投放") + (fullscreen
                                                        ? QStringLiteral(" · 按 F11 退出全屏")
                                                        : QStringLiteral(" · 按 F11 切换全屏")));
}

QString SessionController::missingServerText(const Resources::ServerLookup& lookup, bool reopen) {
    QStringList places;
    // Cleaned up and written with the system's separators, so the user can compare the paths with
    // what a file manager shows.
    for (const QString& place : lookup.places) {
        places << QDir::toNativeSeparators(QDir::cleanPath(place));
    }
    return QString(reopen ? QStringLiteral("找不到投屏服务端文件 scrcpy-server {1}。已查找：{2}。"
                                           "请把它放进其中一处，或用环境变量 SCRCPY_SERVER_PATH "
                                           "指向它，再重新打开预览。")
                          : QStringLiteral("找不到投屏服务端文件 scrcpy-server {1}。已查找：{2}。"
                                           "请把它放进其中一处，或用环境变量 SCRCPY_SERVER_PATH "
                                           "指向它。"))
        .replace(QStringLiteral("{1}"), ScrcpyServerVersions::protocol)
        .replace(QStringLiteral("{2}"), places.join(QStringLiteral(", ")));
}

void SessionController::mirrorUnavailable(const QString& message) {
    handlers.stage(QStringLiteral("眼镜屏幕"));
    setStatus(message);
    // The button leads to reopenPreview(), which looks for the server file again.
    handlers.previewButtonShown(true);
}

// False means that no preview could be made and nothing has changed, so launchMirror() can go on
// to the outside player.
bool SessionController::launchPreview(const QString& adbPath, const QString& target, QUuid id) {
    const std::optional<QString> server = Resources::scrcpyServer().found;
    if (!server) {
        return false;
    }
    const QPointer<SessionController> self(this);
    auto preview = GlassesSession::create(
        fullscreen,
        [self, id](const QString& text) {
            // Texts from a preview that is being closed are dropped, so they do not cover the
            // closing message.
            if (self && self->sessionID == id && !self->restartingPreview) {
                self->setStatus(text);
            }
        },
        audioRequested,
        [self](bool on) {
            if (self) {
                // The same steps as changeReceiverAudio(): a switch in the preview window is a
                // choice by the user and is saved too.
                self->setAudioRequested(on);
                self->rememberPlaybackChoices();
                self->updateReceiverAudio();
            }
        },
        [self] {
            if (self) {
                self->endSession();
            }
        },
        [self, id](const std::optional<QString>& message) {
            if (self) {
                self->previewEnded(message, id);
            }
        });
    if (!preview) {
        return false;
    }
    // A recording saved after the preview stopped tells where it went, even once the session
    // has ended or is reconnecting.
    preview->announceAfterStop = [self](const QString& text) {
        if (self) {
            self->setStatus(text);
        }
    };
    // Stored before start(), because previewEnded() ignores a report while no preview is set, and
    // a failure during the start would go unnoticed.
    glassesSession = preview;
    QWidget& previewWindow = preview->view().window();
    handlers.placePreview(previewWindow);
    handlers.stage(QStringLiteral("眼镜屏幕"));
    setStatus(QStringLiteral("眼镜已连接，正在出画…"), ProjectionStatusBadge::Tone::info);
    preview->start(adbPath, target, *server);
    return true;
}

// The preview closed by itself (its window, or a failure): the session stays and can reopen it.
void SessionController::previewEnded(const std::optional<QString>& message, QUuid id) {
    // Reports from an earlier session, or a second one during the same stop, change nothing.
    if (sessionID != id || !glassesSession || restartingPreview) {
        return;
    }
    // Goes through setAudioRequested() alone, so audio is off for now but the saved choice stays
    // as the user left it.
    setAudioRequested(false);
    updateReceiverAudio();
    // Stays up until the stop has completed, which keeps out repeated reports and late status
    // texts meanwhile.
    restartingPreview = true;
    const std::shared_ptr<GlassesSession> preview = glassesSession;
    stopPreview(preview, [self = QPointer<SessionController>(this),
                          weakPreview = std::weak_ptr(preview), message] {
        if (!self || self->glassesSession != weakPreview.lock()) {
            return;
        }
        self->glassesSession.reset();
        self->restartingPreview = false;
        self->setStatus(message.value_or(QStringLiteral("投屏预览已关闭")));
        self->handlers.previewButtonShown(true);
        self->handlers.bringToFront();
    });
}

void SessionController::reopenPreview() {
    // Empty before a session is online and after finish(), when there is nothing to reopen.
    if (resumeMirror) {
        resumeMirror();
    }
}

// The choice is stored and saved in any case; how it takes effect depends on what is open. The
// preview switches in place, the outside player is restarted, and with neither open an online
// session launches its mirror again.
void SessionController::changeFullscreen(bool on) {
    fullscreen = on;
    handlers.fullscreenShown(on);
    rememberPlaybackChoices();
    if (glassesSession) {
        glassesSession->view().setFullScreen(fullscreen);
        QWidget& previewWindow = glassesSession->view().window();
        // The exclusive or flips the fullscreen bit and keeps the others, such as maximized. It
        // must run only when the states differ, or it would switch a window that is already right
        // the wrong way.
        if (previewWindow.isFullScreen() != fullscreen) {
            previewWindow.setWindowState(previewWindow.windowState() ^ Qt::WindowFullScreen);
        }
        return;
    }
    if (!resumeMirror) {
        return;
    }
    if (player.hasMirror()) {
        // Fullscreen is handed to the outside player at its start, so a change needs a new one: it
        // is terminated, and its exit callback resumes the mirror.
        if (player.mirrorRunning()) {
            // Another switch during the restart needs no second terminate, since the relaunch
            // reads the latest value of fullscreen.
            if (!restartingPreview) {
                restartingPreview = true;
                setStatus(QStringLiteral("正在重新打开投屏…"));
                player.terminateMirror();
            }
        } else {
            // No process is left to terminate, so only the flag is set, for the exit callback to
            // reopen the mirror instead of ending the session.
            restartingPreview = true;
        }
        return;
    }
    resumeMirror();
}

void SessionController::changeReceiverAudio(bool on) {
    setAudioRequested(on);
    rememberPlaybackChoices();
    updateReceiverAudio();
}

void SessionController::rememberPlaybackChoices() {
    // These words have to match what remembered() compares with at the next start.
    const auto word = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    Settings::setText(QStringLiteral("ProjectionFullscreen"), word(fullscreen));
    Settings::setText(QStringLiteral("ProjectionAudio"), word(audioRequested));
}

// Changes the current state, the shown switch and an open preview, but does not save. finish() and
// failed starts rely on this to turn audio off without losing the user's choice.
void SessionController::setAudioRequested(bool on) {
    audioRequested = on;
    handlers.audioShown(on);
    if (glassesSession) {
        glassesSession->setAudioEnabled(on);
    }
}

// Brings the outside audio player in line with the current state, so it is called after each
// change that matters. It starts a player only when audio is wanted, the glasses are online, no
// preview is open and none exists yet; otherwise it stops it.
void SessionController::updateReceiverAudio() {
    if (audioRequested && connectedForAudio && !glassesSession && serial && adb &&
        !player.hasAudio()) {
        const std::optional<QString> executable =
            OutsidePlayer::client(ToolDiscovery::find(QStringLiteral("scrcpy")));
        if (!executable) {
            // The request is cleared before the nested call, which therefore takes the stopping
            // branch and goes no deeper. That branch resets the audio status, so the message has
            // to come after it.
            setAudioRequested(false);
            updateReceiverAudio();
            handlers.audioStatus(QStringLiteral("缺少音频播放器 scrcpy"), std::nullopt);
            return;
        }
        const auto error = player.startAudio(
            *executable, *adb, *serial,
            [this] {
                // Audio may have been switched off while the player was starting, and the text
                // would then be wrong.
                if (audioRequested) {
                    handlers.audioStatus(QStringLiteral("接收端音频已开启"), std::nullopt);
                }
            },
            [this](bool asked, const QString& line) {
                // After an exit on request the state is looked at again: if audio was switched
                // back on in the meantime, this starts a new player.
                if (asked) {
                    updateReceiverAudio();
                } else if (audioRequested) {
                    // The player ended by itself. The request is withdrawn, so the player is not
                    // started over and over, and the reason is shown last.
                    setAudioRequested(false);
                    updateReceiverAudio();
                    handlers.audioStatus(QStringLiteral("眼镜音频暂不可用"), line);
                }
            });
        if (error) {
            setAudioRequested(false);
            updateReceiverAudio();
            handlers.audioStatus(QStringLiteral("无法开启接收端音频"), *error);
            return;
        }
        handlers.audioStatus(QStringLiteral("正在启动音频…"), QString());
        return;
    }
    // Reached as well while a preview is open, so the separate player does not sound beside the
    // preview's own audio.
    player.stopAudio();
    // With audio wanted but no glasses online, the text says that playback starts after
    // connecting; otherwise the line is emptied.
    handlers.audioStatus(audioRequested && !connectedForAudio ? QStringLiteral("连接后开始播放")
                                                              : QString(),
                         std::nullopt);
}

// Ends the current session, or a pending reconnect, and shows the message. State is cleared at
// once, so a new begin() may follow directly; the slow teardown works on copies. With releaseADB
// the target is disconnected in the background, and released runs on the main thread after the
// tunnel has closed.
void SessionController::finish(const QString& message, bool releaseADB,
                               std::function<void()> released) {
    // Audio goes first, while glassesSession is still set, so an open preview is told to switch it
    // off too.
    connectedForAudio = false;
    setAudioRequested(false);
    updateReceiverAudio();

    // Ids made by createUuid() never equal the null id, so callbacks of this session that are
    // still on their way are dropped from here on.
    sessionID = QUuid();
    pendingReconnect = QUuid();
    transportReadyAt.reset();
    resumeMirror = nullptr;
    restartingPreview = false;
    handlers.previewButtonShown(false);

    // Moved out of the members, so the teardown keeps the old objects alive while a following
    // begin() can store new ones.
    const std::shared_ptr<GlassesSession> endingPreview = std::exchange(glassesSession, nullptr);
    const std::shared_ptr<Tunnel> endingTunnel = std::exchange(tunnel, nullptr);
    player.dropMirror();
    const std::optional<QString> endingSerial = serial;
    const std::optional<QString> endingAdb = adb;

    // The slow part: the tunnel closes on its queue, adb lets go of the target in the background.
    const auto teardown = [this, endingTunnel, endingSerial, endingAdb, releaseADB,
                           released = std::move(released)] {
        if (endingTunnel) {
            endingTunnel->stop();
        }
        if (releaseADB && endingSerial && endingAdb) {
            PoolWork::start(*QThreadPool::globalInstance(),
                            [adbPath = *endingAdb, target = *endingSerial] {
                                AdbTargets::disconnect(adbPath, target);
                            });
        }
        if (released) {
            // Behind the tunnel's own teardown on its queue, then back to the main thread.
            queue.post([released] { SerialQueue::main().post(released); });
        }
    };
    // The preview stops before the tunnel closes, as the adb target it works with is a port of
    // that tunnel.
    if (endingPreview) {
        stopPreview(endingPreview, teardown);
    } else {
        teardown();
    }

    serial.reset();
    handlers.stopShown(false);
    // When endSession() is the caller, pairing stays locked until its callback reports that the
    // teardown is over.
    if (!endingProjection) {
        handlers.pairingControlsEnabled(true);
        handlers.stage(std::nullopt);
    }
    // Comes last, so it replaces the texts that earlier steps may have shown.
    setStatus(message);
}

void SessionController::endSession() {
    // During the delay before a reconnect there is no session id, only a pending reconnect, and
    // that can be ended as well. A second request during the teardown does nothing.
    if ((sessionID.isNull() && pendingReconnect.isNull()) || endingProjection) {
        return;
    }
    // Has to be set before finish(), which reads it to decide whether pairing is offered again at
    // once.
    endingProjection = true;
    finish(QStringLiteral("正在结束投屏…"), true, [self = QPointer<SessionController>(this)] {
        if (!self) {
            return;
        }
        // Runs after the tunnel has closed, and only now can another device be paired.
        self->endingProjection = false;
        self->handlers.pairingControlsEnabled(true);
        self->handlers.stage(std::nullopt);
        self->setStatus(QStringLiteral("投屏已结束，可以换一台设备连接。"));
        self->handlers.bringToFront();
    });
    handlers.bringToFront();
}

void SessionController::prepareToQuit(std::function<void()> reply) {
    // Copied before finish() resets them. The preview is taken out too, so finish() does not stop
    // it a second time.
    const std::optional<QString> endingSerial = serial;
    const std::optional<QString> endingAdb = adb;
    const std::shared_ptr<GlassesSession> endingPreview = std::exchange(glassesSession, nullptr);
    const auto quit = [this, endingSerial, endingAdb, reply = std::move(reply)] {
        // Called without releasing adb, because the disconnect is done below, where the reply can
        // wait for it.
        finish(QStringLiteral("已断开"), false);
        if (!endingSerial || !endingAdb) {
            reply();
            return;
        }
        // Exit only once adb has let go of the target, so nothing stays connected to the glasses.
        PoolWork::start(*QThreadPool::globalInstance(),
                        [adbPath = *endingAdb, target = *endingSerial, reply] {
                            AdbTargets::disconnect(adbPath, target);
                            SerialQueue::main().post(reply);
                        });
    };
    // Every preview still stopping, the current one and those ended before (a reconnect, a
    // closed window), finishes before the process may exit: none may outlive the application and
    // end on a worker thread.
    const auto waiting = std::make_shared<int>(1);
    // The count starts at 1 for the current preview, or for the queued call that stands in for it,
    // and grows by one for each preview still stopping: two of those and an open one make 3. That
    // first 1 also keeps a stop that completes immediately from quitting before all have been
    // counted.
    const auto stopped = [waiting, quit] {
        if (--*waiting == 0) {
            quit();
        }
    };
    for (const auto& weak : std::exchange(stoppingPreviews, {})) {
        if (const auto preview = weak.lock()) {
            *waiting += 1;
            preview->stop(stopped);
        }
    }
    if (endingPreview) {
        endingPreview->stop(stopped);
    } else {
        // Queued, so that quit does not run inside this call even when there is nothing to wait
        // for.
        QMetaObject::invokeMethod(this, stopped, Qt::QueuedConnection);
    }
}

void SessionController::stopPreview(const std::shared_ptr<GlassesSession>& preview,
                                    std::function<void()> completion) {
    // The list holds weak references, so it keeps no preview alive. Dropping the expired ones here
    // stops it from growing with each reconnect, while prepareToQuit() can still find those that
    // have not ended.
    std::erase_if(stoppingPreviews, [](const auto& weak) { return weak.expired(); });
    stoppingPreviews.push_back(preview);
    preview->stop(std::move(completion));
}

// The phone's input events: handed to the open preview's track as the phone's, or dropped with a
// line when nothing can take them.
void SessionController::phoneInput(const std::optional<PhonePreviewEvent>& event,
                                   const PhonePreviewInput::Reply& reply) {
    const bool ready = glassesSession && glassesSession->controlReady();
    if (!event) {
        // The phone's channel closed: any touch it held is lifted.
        if (glassesSession) {
            // Needs only a preview, not a ready control channel, unlike the events below.
            glassesSession->releasePhoneTouch();
        }
        return;
    }
    if (!ready) {
        // Nothing can reach the glasses now; a question stays unanswered, as for unknown state.
        qCInfo(phoneInputLog, "phone_input dropped event=%s reason=%s", eventName(*event),
               glassesSession ? "control_not_ready" : "no_preview");
        return;
    }
    glassesSession->sendPhoneInput(*event, reply);
}

// Runs an action by name on the open preview. None means it was carried out; otherwise the text
// says why not, with separate reasons for glasses that are offline and a preview that is closed.
std::optional<QString> SessionController::previewAction(const QString& name) {
    if (!glassesSession) {
        return isOnline() ? QStringLiteral("the preview is not open")
                          : QStringLiteral("the glasses are not online");
    }
    if (name == QLatin1String("fullscreen")) {
        // Works as a toggle on the stored choice, so it takes the same path as a switch made by
        // the user and is saved.
        changeFullscreen(!fullscreen);
    } else if (name == QLatin1String("screenshot")) {
        glassesSession->saveScreenshot();
    } else if (name == QLatin1String("record")) {
        glassesSession->toggleRecording();
    } else if (name == QLatin1String("view-screen")) {
        // The plain screen is the state with both other views off, so each has to be switched off.
        glassesSession->setFirstPerson(false);
        glassesSession->setThirdPerson(false);
    } else if (name == QLatin1String("view-first-person")) {
        glassesSession->setFirstPerson(true);
    } else if (name == QLatin1String("view-third-person")) {
        glassesSession->setThirdPerson(true);
    } else {
        return QStringLiteral("'%1' is not available in this build").arg(name);
    }
    return std::nullopt;
}
