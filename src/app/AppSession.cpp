// The session driver: pairing entry points, attempts, the tunnel's callbacks and reconnects.
#include "app/App.h"

#include "app/AdbDeadlines.h"
#include "pairing/ManualPairing.h"
#include "pairing/ProjectionCode.h"
#include "pairing/dialogs/CameraScanner.h"
#include "pairing/dialogs/DesktopPairingPanel.h"
#include "platform/PoolWork.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/Uptime.h"
#include "server/ServerLeftovers.h"
#include "services/ProjectionLanguage.h"
#include "session/GlassesSession.h"
#include "transport/BridgeProtocol.h"
#include "transport/Tunnel.h"
#include "ui/ProjectionDangerButton.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionSecondaryButton.h"

#include <QApplication>
#include <QFileDialog>
#include <QImageReader>
#include <QThreadPool>
#include <QTimer>
#include <array>

namespace {

// Runs a projection session from a pairing to its end or its next reconnect. Typed input, the
// camera, the desktop panel and a screenshot all lead to begin, which makes a tunnel under a fresh
// session id and hands the tunnel's port to waitForAdb on a pool thread. Tunnel callbacks come
// back through the main thread and are dropped once sessionID has moved on. A failure reaches
// transportFailed, which tries the next address, gives up, or stores an id in pendingReconnect and
// calls begin again after a delay. retryDelays holds the seconds before each of those reconnects.
constexpr std::array<double, 4> retryDelays{0.25, 0.75, 1.5, 2.5};
// Must not exceed the number of entries in retryDelays: transportFailed checks its step against
// this limit and then uses it as an index.
constexpr int reconnectLimit = 4;
// Seconds a connection must have lasted since online for the next drop to count as a new one, with
// its reconnects starting from the first again.
constexpr double stabilityWindow = 8.0;

} // namespace

// The read gives either a message for the user or a pairing. With a message, nothing has been
// started yet and both fields keep their text for correction.
void App::connect() {
    const auto typed = ManualPairing::read(ip->text(), code->text());
    if (const auto* problem = std::get_if<QString>(&typed)) {
        setStatus(*problem);
        return;
    }
    const Pairing& pairing = std::get<Pairing>(typed);
    begin(pairing.addresses, pairing.code, 0, false);
}

void App::scanQr() {
    if (scanner || !sessionID.isNull()) {
        return;
    }
    // Closed before the camera opens, so that two ways of pairing are not on offer at once.
    if (desktopPairing) {
        desktopPairing->close();
    }
    scanner = CameraScanner::create();
    scanner->open(window, [self = QPointer<App>(this)](std::optional<Pairing> pairing,
                                                       std::optional<QString> message) {
        if (!self) {
            return;
        }
        // The scanner has ended; it is released once this call has returned.
        SerialQueue::main().post([ended = std::move(self->scanner)] {});
        if (pairing) {
            self->beginPairing(*pairing, false);
        } else if (message) {
            self->setStatus(*message);
        }
    });
}

void App::showDesktopCode() {
    // Besides a running session, a reconnect waiting for its timer also blocks the panel: a new
    // pairing here would compete with it.
    if (!sessionID.isNull() || !pendingReconnect.isNull() || scanner ||
        QApplication::activeModalWidget()) {
        return;
    }
    // A missing adb does not stop the panel from opening; begin looks for it again and reports it.
    if (const auto adbPath = tool(QStringLiteral("adb"))) {
        // Warm the adb server so the session starts quickly once the phone answers.
        PoolWork::start(*QThreadPool::globalInstance(), [path = *adbPath] {
            Process::run(path, {QStringLiteral("start-server")}, adbStartDeadline);
        });
    }
    if (!desktopPairing) {
        desktopPairing = new DesktopPairingPanel(
            [self = QPointer<App>(this)](const std::optional<Pairing>& pairing) {
                if (!self) {
                    return;
                }
                // Cleared before beginPairing, because begin closes whatever panel is still set,
                // and this one has already ended.
                self->desktopPairing = nullptr;
                // A session may have begun by another way while the panel was open; the pairing is
                // then dropped.
                if (pairing && self->sessionID.isNull()) {
                    self->beginPairing(*pairing, true);
                }
            },
            this);
    }
    desktopPairing->window()->show();
    desktopPairing->window()->raise();
    desktopPairing->window()->activateWindow();
}

void App::openQrImage() {
    if (!sessionID.isNull()) {
        return;
    }
    if (desktopPairing) {
        desktopPairing->close();
    }
    auto* dialog = new QFileDialog(
        window, localized(QStringLiteral("选择包含「Qorvi眼镜投屏安卓助手」投屏码的截图")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // One filter of every type the reader opens, selected first, so PNG and JPEG screenshots show.
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    }
    dialog->setNameFilters({localized(QStringLiteral("图片")) + QStringLiteral(" (") +
                                patterns.join(' ') + QLatin1Char(')'),
                            localized(QStringLiteral("所有文件")) + QStringLiteral(" (*)")});
    QObject::connect(dialog, &QFileDialog::fileSelected, this, &App::importCode);
    // Returns at once. The chosen path arrives later in importCode, and a cancelled dialog emits
    // no fileSelected, so nothing happens then.
    dialog->open();
}

// An unreadable image throws, a readable one without a code gives nullopt, and a recognised code
// may still be of the kind this app does not pair with. Each case has its own message, and just a
// Pairing goes on.
void App::importCode(const QString& path) {
    std::optional<ProjectionCode> recognized;
    try {
        recognized = ProjectionCode::readImage(path);
    } catch (const std::exception&) {
        setStatus(QStringLiteral("无法读取这张截图。"));
        return;
    }
    if (!recognized) {
        setStatus(QStringLiteral("截图里没找到投屏码。请选一张含完整二维码的截图。"));
        return;
    }
    if (const auto* pairing = std::get_if<Pairing>(&recognized->value)) {
        beginPairing(*pairing, false);
        return;
    }
    setStatus(QStringLiteral("这是 Safari 的投屏码。在手机上结束网页投屏，再点「显示投屏码」。"));
}

void App::beginPairing(const Pairing& pairing, bool scannedByPhone) {
    // A code typed earlier belongs to another attempt and would otherwise stay in the field beside
    // the new address.
    code->clear();
    begin(pairing.addresses, pairing.code, 0, scannedByPhone);
}

// Starts one attempt with the first address; the rest travel along in the report callback for
// transportFailed. retryStep is 0 for a pairing by the user and 1 to 4 for a reconnect, and it
// also picks the status texts. An empty list changes nothing.
void App::begin(const QStringList& addresses, const QByteArray& bytes, int retryStep,
                bool scannedByPhone) {
    if (addresses.isEmpty()) {
        return;
    }
    const QString address = addresses.first();
    // Voids a reconnect still waiting for its timer: its stored id no longer matches, so it cannot
    // start a second session over this one.
    pendingReconnect = QUuid();
    transportReadyAt.reset();
    if (desktopPairing) {
        desktopPairing->close();
    }
    ip->setText(address);

    const auto adbPath = tool(QStringLiteral("adb"));
    // A failure here ends the attempt, a reconnect included: nothing is left waiting for it.
    if (!adbPath) {
        finish(QStringLiteral("投屏组件缺失，请重新解压「Qorvi眼镜投屏 Mac」。"), false);
        return;
    }
    const std::optional<QString> scrcpy = tool(QStringLiteral("scrcpy"));
    adb = adbPath;

    const QUuid id = QUuid::createUuid();
    // The pairing bytes are the fingerprint followed directly by the secret. left and mid do not
    // fail on short input but return fewer bytes, so the length has to be right before this point.
    const QByteArray fingerprint = bytes.left(BridgeProtocol::fingerprintLength);
    const QByteArray secret =
        bytes.mid(BridgeProtocol::fingerprintLength, BridgeProtocol::secretLength);
    // Each callback arrives on the network queue and only posts to the main thread, where the
    // session id decides whether it still applies.
    const auto onMain = [self = QPointer<App>(this), id](std::function<void(App&)> work) {
        SerialQueue::main().post([self, id, work = std::move(work)] {
            if (self && self->sessionID == id) {
                work(*self);
            }
        });
    };
    auto authenticated = [onMain, retryStep] {
        onMain([retryStep](App& app) {
            app.setStatus(retryStep != 0 ? QStringLiteral("手机已重新连接，正在恢复画面…")
                                         : QStringLiteral("手机已连接，正在连接眼镜…"),
                          ProjectionStatusBadge::Tone::info);
        });
    };
    auto phoneInput = [onMain](const std::optional<PhonePreviewEvent>& event,
                               const PhonePreviewInput::Reply& reply) {
        onMain([event, reply](App& app) { app.phoneInput(event, reply); });
    };
    auto report = [onMain, addresses, bytes, retryStep](const QString& message) {
        onMain([message, addresses, bytes, retryStep](App& app) {
            app.transportFailed(message, addresses, bytes, retryStep);
        });
    };
    std::shared_ptr<Tunnel> created;
    try {
        created = Tunnel::create(queue, address, fingerprint, secret, std::move(authenticated),
                                 std::move(phoneInput), std::move(report));
    } catch (const std::exception& error) {
        finish(QStringLiteral("无法创建本地桥接 · ") + QString::fromUtf8(error.what()), false);
        return;
    }
    // Set once the tunnel exists but before it starts, since onMain drops callbacks whose id is
    // not the current one.
    sessionID = id;
    tunnel = created;
    Settings::setText(QStringLiteral("phoneIP"), address);

    setPairingControlsEnabled(false);
    setSessionStage(QStringLiteral("正在连接眼镜"));
    stop->setEnabled(true);
    showStopButton(true);
    setStatus(retryStep != 0   ? QStringLiteral("正在重新连接手机…")
              : scannedByPhone ? QStringLiteral("已扫码，正在连接手机…")
                               : QStringLiteral("正在连接手机…"),
              ProjectionStatusBadge::Tone::info);

    created->start([onMain, adbPath = *adbPath, scrcpy, address](quint16 port) {
        onMain([port, adbPath, scrcpy, address](App& app) {
            app.serial = QStringLiteral("127.0.0.1:") + QString::number(port);
            // The port changes with every session; the phone's address names the glasses.
            ServerLeftovers::identify(*app.serial, address);
            // waitForAdb blocks for up to about 40 seconds, so it runs on the pool and gets copies
            // of what it needs.
            PoolWork::start(
                *QThreadPool::globalInstance(),
                [self = QPointer<App>(&app), id = app.sessionID, adbPath, scrcpy,
                 target = *app.serial] { waitForAdb(self, id, adbPath, scrcpy, target); });
        });
    });
}

void App::restoreAudioRequest(bool requested) {
    setAudioRequested(requested);
    updateReceiverAudio();
}

void App::transportFailed(const QString& message, const QStringList& addresses,
                          const QByteArray& bytes, int step) {
    if (glassesSession) {
        glassesSession->connectionLost();
    }
    // An address that never got as far as online gives way to the next one at the same step. With
    // addresses A and B, a failure of A calls begin with B alone.
    if (!transportReadyAt && addresses.size() >= 2) {
        // Read before finish and put back after it, so that ending this attempt does not lose the
        // user's wish for sound.
        const bool requested = audioRequested;
        finish(message, true);
        restoreAudioRequest(requested);
        begin(addresses.mid(1), bytes, step, false);
        return;
    }
    // A phone with another certificate refuses this code on every try: the user needs a new one.
    if (message == Tunnel::outdatedCode) {
        finish(message, true);
        bringToFront();
        return;
    }
    const int next =
        transportReadyAt && Uptime::seconds() - *transportReadyAt >= stabilityWindow ? 0 : step;
    // A first attempt that never came online is not repeated: the user is told at once.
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
    const bool requested = audioRequested;
    const QString text =
        QStringLiteral("投屏中断，正在重连（%1/%2）…").arg(next + 1).arg(reconnectLimit);
    finish(text, true, [self = QPointer<App>(this), reconnect, requested, addresses, bytes, next] {
        // pendingReconnect is set below, after finish has returned, so this callback has to run
        // later than that to match. It is compared again when the timer fires, as the user may
        // have stopped or paired anew in between.
        if (!self || self->pendingReconnect != reconnect) {
            return;
        }
        const int delay = static_cast<int>(retryDelays[next] * 1000);
        QTimer::singleShot(delay, Qt::PreciseTimer, self.data(),
                           [self, reconnect, requested, addresses, bytes, next] {
                               if (!self || self->pendingReconnect != reconnect) {
                                   return;
                               }
                               self->restoreAudioRequest(requested);
                               self->begin(addresses, bytes, next + 1, false);
                           });
    });
    // Set after finish, together with the status and the stop button, so the window shows a
    // session that is coming back rather than one that has ended.
    pendingReconnect = reconnect;
    setStatus(text, ProjectionStatusBadge::Tone::info);
    bringToFront();
    setPairingControlsEnabled(false);
    setSessionStage(QStringLiteral("正在恢复投屏"));
    stop->setEnabled(true);
    showStopButton(true);
}
