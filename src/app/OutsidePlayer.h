#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <functional>
#include <optional>

// The scrcpy client as an outside program, in its two roles: the fallback player that shows the
// glasses' screen in a window of its own, and the sound-only client. Starts them with their
// command lines and environment, ends them and reports how they ended. Main thread.
class OutsidePlayer : public QObject {
    Q_OBJECT
public:
    struct BundledClient {
        QString executable;
        QString server;
    };
    // The resource copy of the client with its server file, when both are there.
    static std::optional<BundledClient> bundledClient();
    // The client to run: the resource copy first, else `found`.
    static std::optional<QString> client(const std::optional<QString>& found);

    explicit OutsidePlayer(QObject* parent = nullptr);
    ~OutsidePlayer() override;

    // Starts the fallback player for `target`; the launch error, or none once it runs. `exited`
    // runs when it exits by itself or after terminateMirror(), with whether it failed and the
    // last lines of its output; never after dropMirror().
    std::optional<QString>
    startMirror(const QString& executable, const QString& adbPath, const QString& target,
                bool fullscreen, std::function<void(bool failed, const QString& lines)> exited);
    bool hasMirror() const { return mirror != nullptr; }
    bool mirrorRunning() const;
    void terminateMirror();
    // Forgets the player and terminates it; its exit reports nothing.
    void dropMirror();

    // Starts the sound-only client for `target`; the launch error, or none once it runs. `up`
    // runs when it still runs 1.5 s later and was not asked to stop; `ended` when it has exited,
    // with whether stopAudio() asked for it and the last line of its error output.
    std::optional<QString> startAudio(const QString& executable, const QString& adbPath,
                                      const QString& target, std::function<void()> up,
                                      std::function<void(bool asked, const QString& line)> ended);
    bool hasAudio() const { return audioPlayer != nullptr; }
    // Terminates the running client once.
    void stopAudio();

private:
    QProcessEnvironment clientEnvironment(const QString& adbPath, bool withIcons) const;

    QPointer<QProcess> mirror;
    QPointer<QProcess> audioPlayer;
    // audioPlayer was asked to terminate.
    bool audioStopping = false;
};
