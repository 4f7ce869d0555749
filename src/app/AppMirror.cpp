// Showing the glasses' screen once they are online, and the receiver audio client.
#include "app/App.h"

#include "platform/Settings.h"

#include "compose/PreviewPlacement.h"
#include "platform/Resources.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "server/ScrcpyServerVersions.h"
#include "services/PlatformWords.h"
#include "services/ProjectionLanguage.h"
#include "session/GlassesSession.h"
#include "ui/ProjectionDangerButton.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionSecondaryButton.h"

#include <QDir>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>

namespace {

// Keeps the last `count` non-empty lines of a process's output.
QString lastLines(const QByteArray& output, int count) {
    // Empty parts are dropped before counting, so blank lines and the newline that ends the output
    // take up none of the `count` places.
    QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > count) {
        // With five lines and a count of 3 this is mid(2), which keeps the third, fourth and fifth
        // lines in their order.
        lines = lines.mid(lines.size() - count);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Used for both scrcpy processes: the player in launchMirror, which asks for icons, and the sound
// client in updateReceiverAudio, which has no window and does not. It starts from this process's
// own environment, so variables that are not overwritten here reach the client unchanged.
QProcessEnvironment App::clientEnvironment(const QString& adbPath, bool bundled,
                                           bool withIcons) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ADB"), adbPath);
    // scrcpy needs client and server of the same version, so the bundled client is pointed at its
    // own server file. Another client keeps an inherited SCRCPY_SERVER_PATH, or its own default.
    if (bundled) {
        if (const auto client = bundledClient()) {
            environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), client->server);
        }
    }
    if (withIcons) {
        if (const auto resources = Resources::folder()) {
            environment.insert(QStringLiteral("SCRCPY_ICON_DIR"),
                               *resources + QStringLiteral("/scrcpy"));
        } else {
            // With no resource folder, an inherited icon path is taken out rather than passed on.
            environment.remove(QStringLiteral("SCRCPY_ICON_DIR"));
        }
    }
    return environment;
}

// Tries three things in order: the server file check, the preview inside the app, then scrcpy as a
// separate process. `id` names the session this launch belongs to, and the callbacks that arrive
// later compare it with sessionID to tell whether they still matter.
void App::launchMirror(const std::optional<QString>& scrcpy, const QString& adbPath,
                       const QString& target, QUuid id) {
    previewButton->hide();
    // Without the server file neither the preview nor the player can show anything: say what is
    // missing and where it goes. The glasses stay connected, so the user can stop, or supply the
    // file and reopen.
    if (const Resources::ServerLookup server = Resources::scrcpyServer(); !server.found) {
        mirrorUnavailable(missingServerText(server, true));
        return;
    }
    // True means the preview was started, not that a picture is showing. A failure after that
    // point arrives through previewEnded and does not fall through to the player below.
    if (launchPreview(adbPath, target, id)) {
        return;
    }
    const auto bundled = bundledClient();
    // The bundled client wins over the one passed in, and `bundled` also decides below whether the
    // environment names its server file.
    const std::optional<QString> executable = bundled ? std::optional(bundled->executable) : scrcpy;
    if (!executable) {
        mirrorUnavailable(QStringLiteral("找不到 scrcpy 备用播放器。请重新安装投屏 App。"));
        return;
    }
    // This player carries the picture alone. The sound comes from the second client that
    // updateReceiverAudio starts, hence --no-audio here and --no-video there.
    QStringList arguments{QStringLiteral("--serial"),
                          target,
                          QStringLiteral("--force-adb-forward"),
                          QStringLiteral("--no-audio"),
                          QStringLiteral("--max-fps=30"),
                          QStringLiteral("--no-clipboard-autosync"),
                          QStringLiteral("--video-bit-rate=12M"),
                          QStringLiteral("--no-downsize-on-error"),
                          QStringLiteral("--window-title=") +
                              PlatformWords::apply(QStringLiteral("Qorvi眼镜投屏 Mac"), false)};
    // Read once, at launch. A later change of the checkbox takes effect by restarting the player,
    // which changeFullscreen does.
    if (fullscreen->isChecked()) {
        arguments << QStringLiteral("--fullscreen");
    }
    auto* player = new QProcess(this);
    player->setProcessChannelMode(QProcess::MergedChannels);
    player->setProcessEnvironment(clientEnvironment(adbPath, bundled.has_value(), true));
    player->setProgram(*executable);
    player->setArguments(arguments);
    // Shared by the two handlers below, so the collected text outlives this method and is still
    // there when the process ends.
    auto output = std::make_shared<QByteArray>();
    QObject::connect(player, &QProcess::readyRead, player,
                     [player, output] { *output += player->readAll(); });
    // An exit has three meanings here: a player that is no longer the current one is ignored, one
    // closed by changeFullscreen is launched again, and any other ends the session through finish.
    QObject::connect(player, &QProcess::finished, this,
                     [this, player, output, id](int exitCode, QProcess::ExitStatus exitStatus) {
                         *output += player->readAll();
                         player->deleteLater();
                         // The exit of a player from an earlier session, or of one that is not in
                         // `mirror`, must not clear or finish what is running now.
                         if (sessionID != id || mirror != player) {
                             return;
                         }
                         // Cleared before resumeMirror or finish run, so that neither finds the
                         // exited player still in place.
                         mirror = nullptr;
                         // The exit code is not looked at on this path, because a player that was
                         // told to terminate may well report a failure. The flag is lowered first,
                         // so the relaunched player starts with a clean state and its own exit
                         // counts as an ending.
                         if (restartingPreview) {
                             restartingPreview = false;
                             if (resumeMirror) {
                                 resumeMirror();
                             }
                             return;
                         }
                         // A crash counts as a failure even with exit code 0. Exit code 1 after a
                         // normal exit gives the message with the last three lines of output; a
                         // normal exit with code 0 gives the plain ending.
                         const bool failed = exitStatus != QProcess::NormalExit || exitCode != 0;
                         finish(failed ? QStringLiteral("scrcpy 退出 · ") + lastLines(*output, 3)
                                       : QStringLiteral("投屏已结束"),
                                true);
                     });
    player->start();
    // This blocks the main thread until the process runs or fails to. On failure `mirror` does not
    // yet point at this player, so a finished signal from it would be ignored and finish is called
    // from here alone.
    if (!player->waitForStarted()) {
        const QString error = player->errorString();
        player->deleteLater();
        finish(QStringLiteral("启动 scrcpy 失败 · ") + error, true);
        return;
    }
    // From here on the finished handler recognises this player as the current one, and its exit
    // ends or restarts the projection.
    mirror = player;
    setSessionStage(QStringLiteral("眼镜屏幕"));
    setStatus(QStringLiteral("眼镜屏幕正在投放") + (fullscreen->isChecked()
                                                        ? QStringLiteral(" · 按 F11 退出全屏")
                                                        : QStringLiteral(" · 按 F11 切换全屏")));
}

// Builds the text from a template; `reopen` picks the wording that also tells the user to open the
// preview again, as launchMirror needs when the glasses stay connected.
QString App::missingServerText(const Resources::ServerLookup& lookup, bool reopen) {
    QStringList places;
    for (const QString& place : lookup.places) {
        // For example "/a/b/../c" is shown as "/a/c", with backslashes on Windows.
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

// Leaves the session running: finish is not called, and the button offers another try.
// launchMirror hides that button again at the start of the next one.
void App::mirrorUnavailable(const QString& message) {
    setSessionStage(QStringLiteral("眼镜屏幕"));
    setStatus(message);
    previewButton->setText(localized(QStringLiteral("重新打开预览")));
    previewButton->show();
}

// Returns false when the server file is missing or no GlassesSession can be made, and launchMirror
// then goes on to the separate player. The callbacks hold a guarded pointer to App, as they may be
// called after it is gone.
bool App::launchPreview(const QString& adbPath, const QString& target, QUuid id) {
    const std::optional<QString> server = Resources::scrcpyServer().found;
    if (!server) {
        return false;
    }
    const QPointer<App> self(this);
    auto preview = GlassesSession::create(
        fullscreen->isChecked(),
        [self, id](const QString& text) {
            // Progress text is dropped once the session has changed or while the preview is being
            // stopped, so it cannot overwrite the newer status.
            if (self && self->sessionID == id && !self->restartingPreview) {
                self->setStatus(text);
            }
        },
        audioRequested,
        [self](bool on) {
            if (self) {
                // The order matters: setAudioRequested first brings audioSwitch into line with the
                // preview's own control, because rememberPlaybackChoices stores what the switch
                // shows.
                self->setAudioRequested(on);
                self->rememberPlaybackChoices();
                self->updateReceiverAudio();
            }
        },
        [self] {
            if (self) {
                self->disconnect();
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
    // Stored before start is called, because previewEnded returns early when no session is set and
    // a failure during the start would otherwise be lost.
    glassesSession = preview;
    QWidget& previewWindow = preview->view().window();
    if (const QScreen* screen = window->screen()) {
        // Before it is shown the preview has no frame yet: the main window's tells its size.
        const QRect frame = window->frameGeometry();
        const QRect content = window->geometry();
        // The margins are the main window's title bar and borders. A frame at (100, 100) with
        // content at (100, 128) gives 0 on the left and 28 on top, which stands in for the
        // preview's own frame.
        previewWindow.setGeometry(PreviewPlacement::place(
            frame, screen->availableGeometry(),
            QMargins(content.left() - frame.left(), content.top() - frame.top(),
                     frame.right() - content.right(), frame.bottom() - content.bottom()),
            previewWindow.size(), previewWindow.minimumSize()));
    }
    setSessionStage(QStringLiteral("眼镜屏幕"));
    // Set ahead of start, so that any text the session reports while starting replaces this one
    // and not the other way round.
    setStatus(QStringLiteral("眼镜已连接，正在出画…"), ProjectionStatusBadge::Tone::info);
    preview->start(adbPath, target, *server);
    return true;
}

// The preview closed by itself (its window, or a failure): the session stays and can reopen it.
void App::previewEnded(const std::optional<QString>& message, QUuid id) {
    // Calls for another session, without a preview, or during a stop already under way are
    // ignored. restartingPreview, raised below, is what turns away a second call.
    if (sessionID != id || !glassesSession || restartingPreview) {
        return;
    }
    // Done while glassesSession is still set, so the preview itself is told to turn its sound off.
    // The change is not written to Settings here.
    setAudioRequested(false);
    updateReceiverAudio();
    restartingPreview = true;
    // The local copy keeps the preview alive through the call to stopPreview, while the callback
    // holds a weak pointer and so does not prolong its life.
    const std::shared_ptr<GlassesSession> preview = glassesSession;
    stopPreview(preview,
                [self = QPointer<App>(this), weakPreview = std::weak_ptr(preview), message] {
                    // If a newer preview has taken its place by the time the stop completes, that
                    // one and the flag are left alone.
                    if (!self || self->glassesSession != weakPreview.lock()) {
                        return;
                    }
                    self->glassesSession.reset();
                    self->restartingPreview = false;
                    self->setStatus(message.value_or(QStringLiteral("投屏预览已关闭")));
                    self->previewButton->setText(localized(QStringLiteral("重新打开预览")));
                    self->previewButton->show();
                    self->bringToFront();
                });
}

void App::reopenPreview() {
    if (resumeMirror) {
        resumeMirror();
    }
}

// An open preview is switched in place. A running player got its mode on the command line, so it
// has to be closed and launched again. With neither, resumeMirror is called directly if it is set.
void App::changeFullscreen() {
    rememberPlaybackChoices();
    if (glassesSession) {
        glassesSession->view().setFullScreen(fullscreen->isChecked());
        QWidget& previewWindow = glassesSession->view().window();
        if (previewWindow.isFullScreen() != fullscreen->isChecked()) {
            // Flipping the one bit keeps the others: a maximized window goes to maximized plus
            // fullscreen, and the next flip returns it to maximized.
            previewWindow.setWindowState(previewWindow.windowState() ^ Qt::WindowFullScreen);
        }
        return;
    }
    if (!resumeMirror) {
        return;
    }
    if (mirror) {
        if (mirror->state() != QProcess::NotRunning) {
            // A second change while the player is closing needs no further step, since the next
            // launch reads the checkbox afresh. After terminate, the finished handler does the
            // relaunch.
            if (!restartingPreview) {
                restartingPreview = true;
                setStatus(QStringLiteral("正在重新打开投屏…"));
                mirror->terminate();
            }
        } else {
            // The process has stopped but `mirror` is still set; with the flag raised, the
            // finished handler launches again instead of ending the session.
            restartingPreview = true;
        }
        return;
    }
    resumeMirror();
}

void App::changeReceiverAudio() {
    setAudioRequested(audioSwitch->isChecked());
    rememberPlaybackChoices();
    updateReceiverAudio();
}

// Both choices are read from the controls, not from audioRequested, so a control has to be up to
// date before this is called.
void App::rememberPlaybackChoices() {
    const auto word = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    Settings::setText(QStringLiteral("ProjectionFullscreen"), word(fullscreen->isChecked()));
    Settings::setText(QStringLiteral("ProjectionAudio"), word(audioSwitch->isChecked()));
}

// Keeps the flag, the switch and an open preview in agreement. It neither starts nor stops the
// separate sound client, so callers follow it with updateReceiverAudio.
void App::setAudioRequested(bool on) {
    audioRequested = on;
    {
        // Without the blocker, setChecked would signal a toggle as if the user had made it. The
        // inner braces end the blocking before the preview is told.
        const QSignalBlocker quiet(audioSwitch);
        audioSwitch->setChecked(on);
    }
    if (glassesSession) {
        glassesSession->setAudioEnabled(on);
    }
}

// Starts the sound client when audio is wanted, the glasses are connected and no preview is open.
// Calls that do not start one reach the end of the method, where a running client is asked to stop
// and the status line is rewritten.
void App::updateReceiverAudio() {
    if (audioRequested && connectedForAudio && !glassesSession && serial && adb && !audioPlayer) {
        const auto bundled = bundledClient();
        const std::optional<QString> executable =
            bundled ? std::optional(bundled->executable) : tool(QStringLiteral("scrcpy"));
        if (!executable) {
            // The request is withdrawn first, so the nested call cannot come back to this branch.
            // That call also rewrites the status line, which is why the message is set after it;
            // the two failure paths below use the same order.
            setAudioRequested(false);
            updateReceiverAudio();
            audioStatus->setText(localized(QStringLiteral("缺少音频播放器 scrcpy")));
            return;
        }
        auto* client = new QProcess(this);
        client->setStandardOutputFile(QProcess::nullDevice());
        client->setProcessEnvironment(clientEnvironment(*adb, bundled.has_value(), false));
        client->setProgram(*executable);
        // --audio-dup keeps the sound playing on the glasses while it is captured. --require-audio
        // makes the client exit when it cannot get sound, which the finished handler then reports.
        // The buffer is in milliseconds.
        client->setArguments({QStringLiteral("--serial"), *serial,
                              QStringLiteral("--force-adb-forward"), QStringLiteral("--no-video"),
                              QStringLiteral("--no-window"), QStringLiteral("--no-control"),
                              QStringLiteral("--audio-source=playback"),
                              QStringLiteral("--audio-dup"), QStringLiteral("--require-audio"),
                              QStringLiteral("--audio-buffer=80")});
        auto errors = std::make_shared<QByteArray>();
        QObject::connect(client, &QProcess::readyReadStandardError, client,
                         [client, errors] { *errors += client->readAllStandardError(); });
        QObject::connect(client, &QProcess::finished, this, [this, client, errors] {
            *errors += client->readAllStandardError();
            client->deleteLater();
            if (audioPlayer != client) {
                return;
            }
            audioPlayer = nullptr;
            // The stop was asked for. If audio was switched off and on again while the client was
            // closing, the second request could not start one because audioPlayer was still set;
            // this call starts it now.
            if (audioStopping) {
                audioStopping = false;
                updateReceiverAudio();
            } else if (audioRequested) {
                setAudioRequested(false);
                updateReceiverAudio();
                // Splitting at both characters handles "\r\n" as well, as the empty part between
                // them is skipped. The last line left becomes the tooltip.
                const QStringList lines = QString::fromUtf8(*errors).split(
                    QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
                audioStatus->setText(localized(QStringLiteral("眼镜音频暂不可用")));
                audioStatus->setToolTip(lines.isEmpty() ? QString() : lines.last());
            }
        });
        client->start();
        if (!client->waitForStarted()) {
            const QString error = client->errorString();
            client->deleteLater();
            setAudioRequested(false);
            updateReceiverAudio();
            audioStatus->setText(localized(QStringLiteral("无法开启接收端音频")));
            audioStatus->setToolTip(error);
            return;
        }
        audioPlayer = client;
        audioStatus->setText(localized(QStringLiteral("正在启动音频…")));
        audioStatus->setToolTip(QString());
        // A started process does not yet mean sound, so success is reported if the client still
        // runs after 1.5 seconds. The pointer is compared first, so a client that has ended and
        // been deleted is not touched.
        QTimer::singleShot(1500, this, [this, client] {
            if (audioPlayer == client && client->state() == QProcess::Running && audioRequested &&
                !audioStopping) {
                audioStatus->setText(localized(QStringLiteral("接收端音频已开启")));
            }
        });
        return;
    }
    if (audioPlayer && audioPlayer->state() != QProcess::NotRunning && !audioStopping) {
        // Stays set until the finished handler clears it, so repeated calls send one terminate and
        // the exit is not taken for a failure.
        audioStopping = true;
        audioPlayer->terminate();
    }
    // Apart from the wait for a connection this blanks the line, so a message meant to stay has to
    // be set after updateReceiverAudio returns.
    audioStatus->setText(audioRequested && !connectedForAudio
                             ? localized(QStringLiteral("连接后开始播放"))
                             : QString());
}
