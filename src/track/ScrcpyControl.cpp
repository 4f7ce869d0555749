/*
 * Sends touches, keys, text and clipboard contents to the glasses over a local TCP socket, and
 * runs adb shell commands for what goes another way: waking and asking for the launcher menu's
 * state. Connection state and socket belong to the `worker` queue; public calls post there. Slow
 * adb commands run on `wakeWorker` and `navigation`, and their results are posted back. `open`
 * must have connected before input is written; until then, and after `end`, input is dropped, not
 * stored.
 */
#include "track/ScrcpyControl.h"

#include "platform/Process.h"
#include "platform/Resources.h"
#include "track/ControlMessage.h"
#include "track/VideoStreamParser.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

constexpr std::chrono::seconds menuQueryDeadline{5};

// Wakes the glasses if they sleep (giving them 0.55 s), then long-presses the assistant key.
const QString assistantScript =
    QStringLiteral("if ! dumpsys power | grep -q 'mWakefulness=Awake'; then\n"
                   "    input keyevent KEYCODE_WAKEUP && sleep 0.55 || exit 1\n"
                   "fi\n"
                   "input keyevent --longpress KEYCODE_PROG_BLUE");

// Launcher-menu states: the swipe direction is turned on the menu's pages 1 to 3, and page 2 is
// its left edge.
bool turnsSwipes(int menu) {
    return menu >= 1 && menu <= 3;
}
constexpr int leftEdge = 2;

} // namespace

// The menu script is read once here, and its copy goes along with each query. The two extra queues
// keep adb commands from holding up `worker`, and keep a slow wake from delaying menu queries.
ScrcpyControl::ScrcpyControl(SerialQueue& worker, std::weak_ptr<const void> holder, QString adb,
                             QString target, bool diagnostics, const VideoStreamParser& video,
                             Handlers handlers)
    : worker(worker), holder(std::move(holder)), adb(std::move(adb)), target(std::move(target)),
      diagnostics(diagnostics), video(video), handlers(std::move(handlers)),
      navigationScript(bundledNavigationScript()),
      wakeWorker(std::make_unique<SerialQueue>("com.qorvi.vistrel.track.wake")),
      navigation(std::make_unique<SerialQueue>("com.qorvi.vistrel.track.navigation")) {}

std::weak_ptr<ScrcpyControl> ScrcpyControl::weak() {
    // Shares the holder's ownership but points at this object: a successful `lock()` keeps the
    // holder alive while a job runs. Once the holder is gone the result is already expired, so
    // jobs that lock it do nothing.
    return std::shared_ptr<ScrcpyControl>(holder.lock(), this);
}

std::optional<QString> ScrcpyControl::bundledNavigationScript() {
    const std::optional<QString> path = Resources::file(QStringLiteral("launcher-menu.sh"));
    QFile file(path.value_or(QString()));
    // A missing or unreadable script is not an error: `launcherMenu` then answers 0 without asking
    // the glasses.
    if (!path || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(file.readAll());
}

bool ScrcpyControl::shell(const QString& adb, const QString& target, const QStringList& arguments) {
    return Process::run(
               adb, QStringList{QStringLiteral("-s"), target, QStringLiteral("shell")} + arguments,
               shellDeadline)
               .status == 0;
}

// Returns the number the script prints, 0 without a script, and -1 when the state is unknown.
// Callers must keep 0 and -1 apart: 0 means no menu, -1 means no answer.
int ScrcpyControl::launcherMenu(const QString& adb, const QString& target,
                                const std::optional<QString>& script) {
    if (!script) {
        return 0;
    }
    // The script asks the glasses' window manager, which can take a few seconds.
    const Process::Result result = Process::run(
        adb, {QStringLiteral("-s"), target, QStringLiteral("shell"), *script}, menuQueryDeadline);
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const int value = result.output.toInt(&ok);
    // All three checks are needed: a failed command may still print something, the pattern refuses
    // text that is no integer, and `toInt` refuses one too large for an int, such as 99999999999.
    if (result.status != 0 || !integer.match(result.output).hasMatch() || !ok) {
        return -1;
    }
    return value;
}

void ScrcpyControl::report(const QString& line) const {
    if (diagnostics) {
        handlers.reportInfo(line);
    }
}

void ScrcpyControl::open(quint16 port) {
    // A second call while a socket exists, even one still connecting, does nothing; after `end` no
    // new connection is made.
    if (stopped || connection) {
        return;
    }
    // The socket becomes a child of the worker's context, so this has to run on that context's
    // thread.
    auto* opening = new QTcpSocket(worker.context());
    connection = opening;
    // Signals can come from a socket that has been replaced or closed. The handlers go on only if
    // the object lives, is not stopped and still uses this very socket.
    const auto current = [weak = weak(), opening]() -> std::shared_ptr<ScrcpyControl> {
        auto self = weak.lock();
        return self && !self->stopped && self->connection == opening ? self : nullptr;
    };
    QObject::connect(opening, &QTcpSocket::connected, opening, [current, opening] {
        if (auto self = current()) {
            // Turns off the delay that gathers small writes, since a touch message is just 32
            // bytes.
            opening->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            self->ready = true;
            self->report(QStringLiteral("control_ready"));
            self->handlers.reportControl(true);
        }
    });
    // What the glasses send back (the acknowledgements of clipboard sequences; clipboard changes
    // are off in the server's options) is not needed: it is dropped as it comes, so it never
    // piles up and nothing in it can end the connection.
    QObject::connect(opening, &QTcpSocket::readyRead, opening, [current, opening] {
        if (current()) {
            opening->readAll();
        }
    });
    // One failure can raise both signals below. The first one clears `connection`, so `current` is
    // null for the second and the closing is reported once.
    const auto ended = [current, opening] {
        if (auto self = current()) {
            self->close(opening);
        }
    };
    QObject::connect(opening, &QTcpSocket::disconnected, opening, ended);
    QObject::connect(opening, &QTcpSocket::errorOccurred, opening, ended);
    opening->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
}

void ScrcpyControl::end() {
    // Set before closing, so that nothing called from `close` can open a new connection or write.
    stopped = true;
    if (connection) {
        close(connection);
    }
}

void ScrcpyControl::close(QTcpSocket* closing) {
    // A socket that is no longer the current one must not tear down its successor.
    if (closing != connection) {
        return;
    }
    // The state is cleared before the handler runs, so code called from there already sees a
    // closed connection.
    connection = nullptr;
    ready = false;
    // Nothing can lift the touch any more; the glasses end it with the connection.
    touches.lift();
    report(QStringLiteral("control_closed refused_touches=%1").arg(touches.refused()));
    // Disconnected before `abort`, whose own signals would otherwise come back into these
    // handlers. `close` may itself run inside a signal of this socket, hence `deleteLater` and not
    // a direct delete.
    QObject::disconnect(closing, nullptr, nullptr, nullptr);
    closing->abort();
    closing->deleteLater();
    handlers.reportControl(false);
}

void ScrcpyControl::sendTouch(TouchAction action, TouchPosition position) {
    worker.post([weak = weak(), action, position] {
        if (auto self = weak.lock()) {
            self->touch(action, position, InputOwner::desktop);
        }
    });
}

void ScrcpyControl::sendTempleKey(TempleKey key, bool asSwipe, std::function<void()> didSend) {
    navigate(key, asSwipe, InputOwner::desktop, std::move(didSend));
}

void ScrcpyControl::sendHome() {
    inOrder([](ScrcpyControl& self) {
        // Checked when the step runs, not when Home was requested: the connection may have closed
        // or a touch begun in between. Home is dropped during a touch, not delayed.
        if (self.stopped || !self.ready || self.touches.active()) {
            return;
        }
        self.report(QStringLiteral("desktop_input home"));
        self.write(ControlMessage::keyPress(ControlMessage::homeKeyCode));
    });
}

// The diagnostics lines give sizes only: what the user types or copies may be a password.
void ScrcpyControl::sendText(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    inOrder([text](ScrcpyControl& self) {
        if (self.stopped || !self.ready) {
            return;
        }
        self.report(QStringLiteral("desktop_input text bytes=%1").arg(text.toUtf8().size()));
        // A long text becomes several messages, handed over in one write: 700 ASCII bytes give
        // messages of 300, 300 and 100.
        self.write(ControlMessage::text(text));
    });
}

void ScrcpyControl::setClipboard(const QString& text, bool paste) {
    inOrder([text, paste](ScrcpyControl& self) {
        if (self.stopped || !self.ready) {
            return;
        }
        // The sequence advances after the readiness check, so a dropped request uses up no number.
        const QByteArray message =
            ControlMessage::setClipboard(text, ++self.clipboardSequence, paste);
        // The text's bytes, as far as they fit.
        self.report(QStringLiteral("desktop_input clipboard bytes=%1 paste=%2 sequence=%3")
                        .arg(message.size() - ControlMessage::clipboardHeader)
                        .arg(paste ? 1 : 0)
                        .arg(self.clipboardSequence));
        self.write(message);
    });
}

// Runs in four hops: `worker` checks and marks the request, `wakeWorker` runs the script, `worker`
// clears the mark, and the main queue gets `didSend`.
void ScrcpyControl::wakeAssistant(std::function<void()> didSend) {
    worker.post([weak = weak(), didSend = std::move(didSend)] {
        auto self = weak.lock();
        // A request made while another is under way is dropped, and its `didSend` is not called.
        if (!self || self->stopped || !self->ready || self->wakingAssistant) {
            return;
        }
        self->wakingAssistant = true;
        self->report(QStringLiteral("desktop_input assistant_wake requested"));
        // The job carries copies of `adb` and `target` and does not hold the object while the
        // command runs. The worker queue is passed as a plain pointer, so it must outlive the job.
        self->wakeWorker->post(
            [weak, adb = self->adb, target = self->target, queue = &self->worker, didSend] {
                // The script is one argument, so the shell on the glasses interprets its
                // conditions and `&&`.
                const bool ok = shell(adb, target, {assistantScript});
                queue->post([weak, ok, didSend] {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    // Cleared before the check for `stopped` and also after a failed command;
                    // otherwise later requests would be refused for good.
                    self->wakingAssistant = false;
                    if (self->stopped) {
                        return;
                    }
                    self->report(QStringLiteral("desktop_input assistant_wake=") +
                                 (ok ? QStringLiteral("ok") : QStringLiteral("failed")));
                    if (ok && didSend) {
                        SerialQueue::main().post(didSend);
                    }
                });
            });
    });
}

// Answers on the main thread: none for an unknown state, true for a menu number above 0, false for
// 0. The query needs no control connection, and it waits its turn behind earlier work on
// `navigation`.
void ScrcpyControl::readTempleMode(std::function<void(std::optional<bool>)> completion) {
    navigation->post([adb = adb, target = target, script = navigationScript,
                      completion = std::move(completion)] {
        const int menu = launcherMenu(adb, target, script);
        SerialQueue::main().post([menu, completion] {
            completion(menu < 0 ? std::nullopt : std::optional<bool>(menu > 0));
        });
    });
}

void ScrcpyControl::sendPhoneInput(const PhonePreviewEvent& event,
                                   std::function<void(bool)> menuReply) {
    if (const auto* touchEvent = std::get_if<PhonePreviewEvent::Touch>(&event.value)) {
        worker.post([weak = weak(), touch = *touchEvent] {
            if (auto self = weak.lock()) {
                self->touch(touch.action, touch.position, InputOwner::phone);
            }
        });
    } else if (const auto* temple = std::get_if<PhonePreviewEvent::Temple>(&event.value)) {
        // A temple key from the phone goes out as it is; the swipe below may be turned according
        // to the menu page.
        navigate(temple->key, false, InputOwner::phone, nullptr);
    } else if (const auto* swipe = std::get_if<PhonePreviewEvent::Swipe>(&event.value)) {
        navigate(swipe->key, true, InputOwner::phone, nullptr);
    } else if (std::holds_alternative<PhonePreviewEvent::Wake>(event.value)) {
        worker.post([weak = weak()] {
            if (auto self = weak.lock()) {
                self->wakeScreen();
            }
        });
    } else {
        // The remaining kind of event asks for the menu state. `menuReply` is called on the
        // `navigation` queue, not on the main thread.
        navigation->post([adb = adb, target = target, script = navigationScript,
                          menuReply = std::move(menuReply)] {
            const int menu = launcherMenu(adb, target, script);
            // An unknown state is not answered: the phone keeps its own idea.
            if (menu >= 0) {
                menuReply(menu != 0);
            }
        });
    }
}

void ScrcpyControl::releasePhoneTouch() {
    worker.post([weak = weak()] {
        if (auto self = weak.lock()) {
            // Names the phone as owner, so that a touch held by the desktop is not the one asked
            // to end.
            self->liftTouch(InputOwner::phone);
        }
    });
}

void ScrcpyControl::liftTouch(std::optional<InputOwner> owner) {
    // An up is written only if `lift` hands back a position; with no touch to end, nothing is
    // sent.
    if (const std::optional<TouchPosition> position = touches.lift(owner)) {
        write(ControlMessage::touch(TouchAction::up, *position));
    }
}

void ScrcpyControl::write(const QByteArray& bytes) {
    if (stopped || !ready || !connection) {
        return;
    }
    // A short write or an error means the connection is unusable: no queue, no retry.
    if (connection->write(bytes) != bytes.size()) {
        close(connection);
        return;
    }
    // Hands the bytes to the system now instead of at the next turn of the event loop.
    connection->flush();
}

void ScrcpyControl::touch(TouchAction action, const TouchPosition& position, InputOwner owner) {
    if (stopped || !ready) {
        return;
    }
    // The current video size goes in with each event, so acceptance follows a change of size
    // during the connection.
    if (!touches.accept(action, position, owner, video.width(), video.height())) {
        // Refused moves leave no line; a refused down or up does.
        if (action != TouchAction::move) {
            report(ControlMessage::name(owner) + QStringLiteral("_input touch_refused=") +
                   ControlMessage::name(action));
        }
        return;
    }
    if (owner == InputOwner::phone && action != TouchAction::move) {
        report(QStringLiteral("phone_input touch=") + ControlMessage::name(action));
    }
    write(ControlMessage::touch(action, position));
}

void ScrcpyControl::navigate(TempleKey key, bool swipe, InputOwner owner,
                             std::function<void()> didSend) {
    // Only left keys and swipes depend on the menu.
    if (key != TempleKey::left && !swipe) {
        // Menu 0 stands for "not asked" and cannot match the left edge. The key still goes through
        // `inOrder`, so it does not overtake an earlier key waiting for its query.
        inOrder([key, owner, didSend = std::move(didSend)](ScrcpyControl& self) {
            self.sendNavigation(key, 0, owner, didSend);
        });
        return;
    }
    const std::weak_ptr<ScrcpyControl> weak = this->weak();
    SerialQueue* queue = &worker;
    *waitingForMenu += 1;
    navigation->post([weak, queue, adb = adb, target = target, script = navigationScript,
                      waiting = waitingForMenu, key, swipe, owner, didSend = std::move(didSend)] {
        const int menu = key == TempleKey::left || swipe ? launcherMenu(adb, target, script) : 0;
        TempleKey sent = key;
        // On page 1, a right swipe is sent as left and a left swipe as right. With menu 0, an
        // unknown -1 or a number above 3 the direction stays.
        if (swipe && turnsSwipes(menu)) {
            sent = key == TempleKey::right ? TempleKey::left : TempleKey::right;
        }
        queue->post([weak, sent, menu, owner, didSend] {
            if (auto self = weak.lock()) {
                self->sendNavigation(sent, menu, owner, didSend);
            }
        });
        // Counted down only once the key is on the worker, so a later key lands behind it.
        *waiting -= 1;
    });
}

void ScrcpyControl::inOrder(std::function<void(ScrcpyControl&)> step) {
    auto run = [weak = weak(), step = std::move(step)] {
        if (auto self = weak.lock()) {
            step(*self);
        }
    };
    // Straight to the worker, unless a key still waits for its menu query: nothing may overtake
    // it. Behind it on `navigation`, the step reaches the worker after the key does.
    if (waitingForMenu->load() == 0) {
        worker.post(std::move(run));
        return;
    }
    navigation->post([queue = &worker, run = std::move(run)] { queue->post(run); });
}

void ScrcpyControl::sendNavigation(TempleKey key, int menu, InputOwner owner,
                                   std::function<void()> didSend) {
    // Compares the key after turning: on page 2 a right swipe has become left and stops here,
    // while a left swipe has become right and goes out. `didSend` is not called for a key that is
    // held back.
    if (key == TempleKey::left && menu == leftEdge) {
        report(ControlMessage::name(owner) + QStringLiteral("_input menu_left_edge"));
        return;
    }
    // The query may have taken seconds, so the connection and the touch are looked at again just
    // before writing.
    if (stopped || !ready || touches.active()) {
        return;
    }
    report(ControlMessage::name(owner) + QStringLiteral("_input temple=") +
           ControlMessage::name(key));
    write(ControlMessage::templePress(key));
    if (didSend) {
        SerialQueue::main().post(didSend);
    }
}

void ScrcpyControl::wakeScreen() {
    // Must run on `worker`, which owns the flag. Further wake events are dropped until the running
    // command has reported back.
    if (stopped || !ready || wakingScreen) {
        return;
    }
    wakingScreen = true;
    // Shares its queue with `wakeAssistant`, so the two commands run one after the other.
    wakeWorker->post([weak = weak(), queue = &worker, adb = adb, target = target] {
        const bool ok = shell(adb, target,
                              {QStringLiteral("input"), QStringLiteral("keyevent"),
                               QStringLiteral("KEYCODE_WAKEUP")});
        queue->post([weak, ok] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Cleared whatever the result, so a failed wake can be tried again.
            self->wakingScreen = false;
            if (!self->stopped) {
                self->report(QStringLiteral("phone_input wake=") +
                             (ok ? QStringLiteral("ok") : QStringLiteral("failed")));
            }
        });
    });
}
