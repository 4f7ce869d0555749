// Ending a session: the one teardown every end goes through, the user's end and quitting.
#include "app/App.h"

#include "app/AdbTargets.h"
#include "platform/PoolWork.h"
#include "platform/SerialQueue.h"
#include "services/ProjectionLanguage.h"
#include "session/GlassesSession.h"
#include "transport/Tunnel.h"
#include "ui/ProjectionDangerButton.h"
#include "ui/ProjectionPrimaryButton.h"
#include "ui/ProjectionSecondaryButton.h"

#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>

void App::finish(const QString& message, bool releaseADB, std::function<void()> released) {
    connectedForAudio = false;
    setAudioRequested(false);
    updateReceiverAudio();

    sessionID = QUuid();
    pendingReconnect = QUuid();
    transportReadyAt.reset();
    resumeMirror = nullptr;
    restartingPreview = false;
    previewButton->hide();

    const std::shared_ptr<GlassesSession> endingPreview = std::exchange(glassesSession, nullptr);
    const std::shared_ptr<Tunnel> endingTunnel = std::exchange(tunnel, nullptr);
    if (mirror) {
        // Its exit handler finds the session gone and does nothing more.
        QProcess* player = mirror;
        mirror = nullptr;
        player->terminate();
    }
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
    if (endingPreview) {
        stopPreview(endingPreview, teardown);
    } else {
        teardown();
    }

    serial.reset();
    stop->setEnabled(false);
    showStopButton(false);
    if (!endingProjection) {
        setPairingControlsEnabled(true);
        setSessionStage(std::nullopt);
    }
    setStatus(message);
}

void App::disconnect() {
    if ((sessionID.isNull() && pendingReconnect.isNull()) || endingProjection) {
        return;
    }
    endingProjection = true;
    finish(QStringLiteral("正在结束投屏…"), true, [self = QPointer<App>(this)] {
        if (!self) {
            return;
        }
        self->endingProjection = false;
        self->setPairingControlsEnabled(true);
        self->setSessionStage(std::nullopt);
        self->setStatus(QStringLiteral("投屏已结束，可以换一台设备连接。"));
        self->bringToFront();
    });
    bringToFront();
}

void App::prepareToQuit(std::function<void()> reply) {
    const std::optional<QString> endingSerial = serial;
    const std::optional<QString> endingAdb = adb;
    const std::shared_ptr<GlassesSession> endingPreview = std::exchange(glassesSession, nullptr);
    const auto quit = [this, endingSerial, endingAdb, reply = std::move(reply)] {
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
        QMetaObject::invokeMethod(this, stopped, Qt::QueuedConnection);
    }
}

void App::requestWindowClose() {
    confirmQuit(true);
}

void App::requestQuit() {
    confirmQuit(false);
}

void App::confirmQuit(bool evenWithoutRecording) {
    const bool recording = glassesSession && glassesSession->recording();
    const bool casting = hasSession() || !pendingReconnect.isNull();
    if (!recording && !(evenWithoutRecording && casting)) {
        emit quitRequested();
        return;
    }
    bringToFront();
    if (quitQuestion) {
        quitQuestion->raise();
        quitQuestion->activateWindow();
        return;
    }
    auto* question = new QMessageBox(window);
    question->setObjectName(QStringLiteral("quitQuestion"));
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setWindowModality(Qt::WindowModal);
    question->setIcon(QMessageBox::Question);
    question->setText(localized(recording ? QStringLiteral("正在录制，要退出吗？")
                                          : QStringLiteral("正在投屏，要退出吗？")));
    question->setInformativeText(
        localized(recording ? QStringLiteral("退出会停止录制（已录下的部分会保存），并断开眼镜。")
                            : QStringLiteral("退出会结束投屏，并断开眼镜。")));
    // Keeping is the default: Return or Escape leaves everything running.
    QPushButton* keep = question->addButton(
        localized(recording ? QStringLiteral("继续录制") : QStringLiteral("继续投屏")),
        QMessageBox::RejectRole);
    QPushButton* quit =
        question->addButton(localized(QStringLiteral("退出")), QMessageBox::DestructiveRole);
    question->setDefaultButton(keep);
    question->setEscapeButton(keep);
    QObject::connect(quit, &QAbstractButton::clicked, this, [this] { emit quitRequested(); });
    quitQuestion = question;
    question->open();
}

void App::stopPreview(const std::shared_ptr<GlassesSession>& preview,
                      std::function<void()> completion) {
    std::erase_if(stoppingPreviews, [](const auto& weak) { return weak.expired(); });
    stoppingPreviews.push_back(preview);
    preview->stop(std::move(completion));
}
