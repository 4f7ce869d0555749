/*
 * Opens, watches and closes the glasses' camera session beside the normal screen mirroring. A
 * start reads the camera mount once, opens a track and feeds its frames into `picture`; from then
 * on late frames, failures and each tick decide whether to carry on, reopen in economy mode or
 * stop. `requested` says whether the camera is wanted, `transitioning` blocks new decisions while
 * a track closes, and `generation` grows with each close so that results from before it can be
 * recognised. A track is reopened only after the old one has reported that it stopped.
 */
#include "immersive/ImmersiveCamera.h"

#include "immersive/GlassesShell.h"
#include "immersive/GlassesThermalStatus.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "track/ScrcpyTrack.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

std::shared_ptr<ImmersiveCamera> ImmersiveCamera::create(
    QString adb, QString target, QString server, bool diagnostics,
    std::function<ThermalState()> hostThermalState, std::function<bool()> keyingAvailable,
    std::function<void(std::optional<QString>)> changed, std::function<void(QString)> log) {
    // `make_shared` needs a public constructor; the private `Passkey` steers callers here, where
    // the object gets the shared owner that `weak_from_this` relies on.
    return std::make_shared<ImmersiveCamera>(
        Passkey{}, std::move(adb), std::move(target), std::move(server), diagnostics,
        std::move(hostThermalState), std::move(keyingAvailable), std::move(changed),
        std::move(log));
}

ImmersiveCamera::ImmersiveCamera(Passkey, QString adb, QString target, QString server,
                                 bool diagnostics, std::function<ThermalState()> hostThermalState,
                                 std::function<bool()> keyingAvailable,
                                 std::function<void(std::optional<QString>)> changed,
                                 std::function<void(QString)> log)
    : adb(std::move(adb)), target(std::move(target)), server(std::move(server)),
      diagnostics(diagnostics), hostThermalState(std::move(hostThermalState)),
      keyingAvailable(std::move(keyingAvailable)), changed(std::move(changed)), log(std::move(log)),
      thermalQueue(std::make_unique<SerialQueue>("com.qorvi.vistrel.camera-thermal")) {}

ImmersiveCamera::~ImmersiveCamera() {
    // Nobody is left to wait for the stop. Callbacks already queued hold weak pointers and find
    // the object gone.
    if (track) {
        track->stop([] {});
    }
}

QString ImmersiveCamera::cameraServer(const QString& server) {
    // For example, "/opt/app/scrcpy-server" gives "/opt/app/scrcpy-camera-server".
    return QFileInfo(server).dir().filePath(QStringLiteral("scrcpy-camera-server"));
}

void ImmersiveCamera::start() {
    static const QString unavailable = QStringLiteral("当前 Mac 无法启用沉浸式合成");
    // A repeated call, or one made while a track is closing, opens nothing and only reports
    // whether keying can run.
    if (requested || transitioning) {
        if (keyingAvailable()) {
            changed(std::nullopt);
        } else {
            changed(unavailable);
        }
        return;
    }
    if (!keyingAvailable()) {
        changed(unavailable);
        return;
    }
    const ThermalState state = hostThermalState();
    if (state >= ThermalState::serious) {
        changed(QStringLiteral("Mac 温度较高，继续普通投屏"));
        return;
    }
    // Must be set before `startCamera`, whose mount callback gives up when the camera is not
    // requested.
    requested = true;
    economy = state == ThermalState::fair;
    // Gives the head-tracking server another try after `trackFailed` turned it off in an earlier
    // run.
    usePoseServer = true;
    checks.started();
    startCamera();
    changed(QStringLiteral("正在启动眼镜相机…"));
}

void ImmersiveCamera::startCamera() {
    // The mount is kept across restarts, so later starts skip the slow shell query.
    if (mount_) {
        openTrack();
        return;
    }
    readingMount = true;
    const std::uint64_t expected = generation;
    // Copies the strings and holds only a weak pointer, because the object may be destroyed while
    // the query runs.
    thermalQueue->post([weak = weak_from_this(), expected, adb = adb, target = target] {
        const CameraMount mount = CameraMount::parse(readGlassesShell(
            adb, target,
            QStringLiteral("dumpsys -t 1 media.camera | grep -E 'Camera HAL device|Facing:|"
                           "Orientation:'")));
        SerialQueue::main().post([weak, expected, mount] {
            auto self = weak.lock();
            // A stop during the query raises `generation`, so even a stop followed by a new start
            // cannot let this older result open a second track.
            if (!self || self->generation != expected || !self->requested) {
                return;
            }
            self->readingMount = false;
            self->mount_ = mount;
            self->log(QStringLiteral("camera mount orientation=%1").arg(mount.degrees));
            self->openTrack();
        });
    });
}

void ImmersiveCamera::openTrack() {
    const std::weak_ptr<ImmersiveCamera> weak = weak_from_this();
    const std::uint64_t current = generation;
    checks.trackOpened(Uptime::nanoseconds());

    const QString cameraFile = cameraServer(server);
    // Head tracking needs both the flag and the server file. Otherwise the ordinary server runs
    // and `poseFeed` stays null, which `trackFailed` reads as having no fallback left.
    const bool tracking = usePoseServer && QFileInfo::exists(cameraFile);
    poseFeed = tracking ? std::make_shared<GlassesPoseFeed>() : nullptr;

    ScrcpyTrack::Handlers handlers;
    // Each track gets its own slot, shared with the queued drains, so it outlives the handler if a
    // drain is still waiting.
    handlers.reportFrame = [weak, current,
                            slot = std::make_shared<CameraFrameSlot>()](TrackFrame frame) {
        if (slot->offer(std::move(frame))) {
            SerialQueue::main().post([weak, current, slot] {
                if (auto self = weak.lock()) {
                    self->drain(*slot, current);
                }
            });
        }
    };
    handlers.reportFailure = [weak, current](QString message) {
        SerialQueue::main().post([weak, current, message] {
            auto self = weak.lock();
            if (self && self->generation == current) {
                self->trackFailed(message);
            }
        });
    };
    // Not tied to a generation, so the last messages of a closing track still reach the log.
    handlers.reportInfo = [weak](QString text) {
        SerialQueue::main().post([weak, text] {
            if (auto self = weak.lock()) {
                self->log(text);
            }
        });
    };
    handlers.reportDisplayMode = [](GlassesDisplayMode) {};
    handlers.reportControl = [](bool) {};
    track =
        ScrcpyTrack::create(adb, target, tracking ? cameraFile : server, diagnostics,
                            ScrcpyVideoSource::camera(economy, mount_ ? mount_->id : std::nullopt),
                            poseFeed, std::move(handlers));
    track->start();
}

void ImmersiveCamera::drain(CameraFrameSlot& slot, std::uint64_t expected) {
    std::optional<TrackFrame> frame = slot.take();
    const auto& latest = picture.latest();
    // Skips an empty slot, a frame from a closed track, and a frame whose `pts` does not advance:
    // after 40, another 40 or a 39 is dropped.
    if (!frame || expected != generation || (latest && frame->pts <= latest->pts)) {
        return;
    }
    if (checks.tooLate(*frame)) {
        reduceLoad();
        return;
    }
    const bool first = picture.add(std::move(*frame));
    changed(first ? std::optional(QString()) : std::nullopt);
}

void ImmersiveCamera::trackFailed(const QString& message) {
    log(QStringLiteral("camera failure ") + message);
    // Only a failure with a pose feed and no picture yet is blamed on the head-tracking server.
    // Any other counts as overload and goes down the economy path.
    if (!poseFeed || picture.latest()) {
        reduceLoad();
        return;
    }
    // The head-tracking server gave up before its first frame: the ordinary one, for good.
    usePoseServer = false;
    // Reopens at the same quality. With the flag off the next track has no pose feed, so a second
    // failure reaches `reduceLoad` instead of looping here.
    closeTrack([weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->requested) {
            self->openTrack();
        }
    });
}

void ImmersiveCamera::reduceLoad() {
    // Several signs of trouble can arrive together; once the first has begun closing the track,
    // the others must not push economy mode straight on to a stop.
    if (!requested || transitioning) {
        return;
    }
    // Two steps only: the first call switches to economy mode, and the next one gives up.
    if (economy) {
        stop();
        changed(QStringLiteral("相机画面不稳定，继续普通投屏"));
        return;
    }
    economy = true;
    closeTrack([weak = weak_from_this()] {
        auto self = weak.lock();
        // A stop during the closing clears `requested`, and then nothing is reopened.
        if (self && self->requested) {
            self->openTrack();
        }
    });
    changed(QStringLiteral("相机正在切换节能档，眼镜画面继续播放"));
}

void ImmersiveCamera::closeTrack(std::function<void()> completion) {
    // Raised even when no track is open, which also cancels a mount query still under way.
    ++generation;
    readingMount = false;
    picture.clear();
    poseFeed.reset();
    head.reset();
    if (!track) {
        whenClosed(std::move(completion));
        return;
    }
    // Takes the track out of the member first, so the object counts as having none while this one
    // stops.
    const std::shared_ptr<ScrcpyTrack> closed = std::move(track);
    track.reset();
    transitioning = true;
    ++closing;
    closed->stop([weak = weak_from_this(), completion = std::move(completion)] {
        SerialQueue::main().post([weak, completion] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Cleared before the completion runs, because the completion may open the next track
            // and ticks must then act on it.
            self->transitioning = false;
            --self->closing;
            if (completion) {
                completion();
            }
            if (self->closing == 0) {
                // Empties the list before running it, so a waiter that registers another one does
                // not disturb the loop.
                for (auto& waiter : std::exchange(self->closingWaiters, {})) {
                    waiter();
                }
            }
        });
    });
}

void ImmersiveCamera::whenClosed(std::function<void()> completion) {
    if (!completion) {
        return;
    }
    // Posted even when nothing is closing, so a completion never runs inside the caller's own
    // call.
    if (closing == 0) {
        SerialQueue::main().post(std::move(completion));
    } else {
        closingWaiters.push_back(std::move(completion));
    }
}

void ImmersiveCamera::stop(std::function<void()> completion) {
    requested = false;
    // The completion is not handed to `closeTrack`, which would wait only for its own track;
    // `whenClosed` also covers one that was already stopping.
    closeTrack({});
    whenClosed(std::move(completion));
}

void ImmersiveCamera::tick(std::uint64_t now, bool visible) {
    if (!requested || transitioning) {
        return;
    }
    const ThermalState state = hostThermalState();
    // Heat and visibility come before the mount check, so they can also cancel a start that is
    // still reading the mount.
    if (state >= ThermalState::serious) {
        stop();
        changed(QStringLiteral("Mac 温度较高，继续普通投屏"));
        return;
    }
    if (!visible) {
        stop();
        changed(QStringLiteral("预览在后台，已关闭相机"));
        return;
    }
    // No track is open yet, so there is no frame whose age could be judged.
    if (readingMount) {
        return;
    }
    if (poseFeed && picture.latest()) {
        if (const auto line = head.update(poseFeed->snapshot(), *picture.latest(), now)) {
            log(*line);
        }
    }
    // One way only: cooling down again does not leave economy mode until the next start.
    if (state == ThermalState::fair && !economy) {
        reduceLoad();
        return;
    }
    checkGlassesThermal(now);
    if (checks.stale(picture.latest(), now)) {
        reduceLoad();
    }
}

void ImmersiveCamera::checkGlassesThermal(std::uint64_t now) {
    if (!checks.thermalDue(now)) {
        return;
    }
    const std::uint64_t expected = generation;
    thermalQueue->post([weak = weak_from_this(), expected, adb = adb, target = target] {
        const std::optional<int> status = glassesThermalStatus(
            readGlassesShell(adb, target, QStringLiteral("dumpsys thermalservice")));
        SerialQueue::main().post([weak, expected, status] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Reached for outdated and unreadable results too, since the query is over either way;
            // only acting on the status needs a current generation.
            self->checks.thermalRead();
            if (self->generation != expected || !status || !self->requested) {
                return;
            }
            switch (ImmersiveChecks::glassesHeat(*status)) {
            case ImmersiveChecks::GlassesHeat::hot:
                self->stop();
                self->changed(QStringLiteral("眼镜温度较高，已关闭相机"));
                break;
            case ImmersiveChecks::GlassesHeat::warm:
                // Already in economy mode, `reduceLoad` would stop the camera, which mere warmth
                // should not do.
                if (!self->economy) {
                    self->reduceLoad();
                }
                break;
            case ImmersiveChecks::GlassesHeat::fine:
                break;
            }
        });
    });
}

std::optional<TrackFrame> ImmersiveCamera::background(const TrackFrame& hud,
                                                      std::uint64_t now) const {
    return picture.background(hud, now);
}

std::optional<CompositionRecipe::Layer> ImmersiveCamera::pictureLayer(const TrackFrame& hud,
                                                                      std::uint64_t now) const {
    // Combines the stored frames with the mount read at start and the head state last updated by
    // `tick`.
    return picture.layer(hud, now, mount_, head);
}
