#pragma once

#include "media/GlassesInput.h"
#include "media/PhonePreviewEvent.h"
#include "platform/SerialQueue.h"
#include "server/ScrcpyServer.h"
#include "track/TouchArbitration.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class VideoStreamParser;

// The screen track's control connection: touches, keys, text and the clipboard written to it, the
// launcher-menu
// query and the wake commands on queues of their own. It lives on the track's worker; the track
// opens its connection once the video flows and ends it once, when the track ends.
class ScrcpyControl {
public:
    struct Handlers {
        std::function<void(QString)> reportInfo;
        // The connection is ready (true) or gone for good (false).
        std::function<void(bool)> reportControl;
    };

    // A short shell command on the glasses (a key event) gets what the launcher gives one.
    static constexpr std::chrono::milliseconds shellDeadline = ScrcpyServer::Deadlines{}.shell;

    // `video` gives the size touches are computed for. Deferred steps hold `holder`, which owns
    // this control and `worker`, so that both outlive them.
    ScrcpyControl(SerialQueue& worker, std::weak_ptr<const void> holder, QString adb,
                  QString target, bool diagnostics, const VideoStreamParser& video,
                  Handlers handlers);
    ScrcpyControl(const ScrcpyControl&) = delete;
    ScrcpyControl& operator=(const ScrcpyControl&) = delete;

    // On `worker`: connects to the server's control socket through the forward's `port`; once.
    void open(quint16 port);
    // On `worker`: closes the connection, and every later step does nothing.
    void end();
    // On `worker`: lifts the active touch (of `owner` only, when given).
    void liftTouch(std::optional<InputOwner> owner);

    // Callable from any thread; each only queues work and does nothing before the connection is
    // ready. `didSend` and `readTempleMode`'s completion run on the main queue, `menuReply` on
    // `navigation`.
    void sendTouch(TouchAction action, TouchPosition position);
    void sendTempleKey(TempleKey key, bool asSwipe, std::function<void()> didSend);
    // Home, like a temple key: not while a touch is down.
    void sendHome();
    // Typed on the glasses as it is, however long.
    void sendText(const QString& text);
    // The glasses' clipboard takes `text`; with `paste` they also paste it where the focus is.
    void setClipboard(const QString& text, bool paste);
    void wakeAssistant(std::function<void()> didSend);
    // True when the launcher menu is in front, false when an app is; none when unknown.
    void readTempleMode(std::function<void(std::optional<bool>)> completion);
    void sendPhoneInput(const PhonePreviewEvent& event, std::function<void(bool)> menuReply);
    void releasePhoneTouch();

private:
    // This control, held through its holder; expired once the holder is gone.
    std::weak_ptr<ScrcpyControl> weak();
    void close(QTcpSocket* closing);
    void write(const QByteArray& bytes);
    void touch(TouchAction action, const TouchPosition& position, InputOwner owner);
    void navigate(TempleKey key, bool swipe, InputOwner owner, std::function<void()> didSend);
    // Runs `step` on `worker` behind the temple keys still waiting for their menu query.
    void inOrder(std::function<void(ScrcpyControl&)> step);
    void sendNavigation(TempleKey key, int menu, InputOwner owner, std::function<void()> didSend);
    void wakeScreen();
    void report(const QString& line) const;
    // Bridge commands of the input queues, which run without the control.
    static bool shell(const QString& adb, const QString& target, const QStringList& arguments);
    static int launcherMenu(const QString& adb, const QString& target,
                            const std::optional<QString>& script);
    static std::optional<QString> bundledNavigationScript();

    SerialQueue& worker;
    const std::weak_ptr<const void> holder;
    const QString adb;
    const QString target;
    const bool diagnostics;
    const VideoStreamParser& video;
    const Handlers handlers;
    // On `worker`.
    QTcpSocket* connection = nullptr;
    bool ready = false;
    bool stopped = false;
    TouchArbitration touches;
    bool wakingScreen = false;
    bool wakingAssistant = false;
    // The last set-clipboard message's sequence; the first is 1 (0 asks for no acknowledgement).
    std::uint64_t clipboardSequence = 0;
    // The launcher-menu script's text; none when the resource is missing.
    const std::optional<QString> navigationScript;
    // Temple keys queued on `navigation` and not yet handed to `worker`; any thread.
    const std::shared_ptr<std::atomic<int>> waitingForMenu = std::make_shared<std::atomic<int>>(0);
    // Slow shell commands, so that they never hold up the video. Their work holds the control
    // weakly and reaches it only through `worker`, which outlives them.
    const std::unique_ptr<SerialQueue> wakeWorker;
    const std::unique_ptr<SerialQueue> navigation;
};
