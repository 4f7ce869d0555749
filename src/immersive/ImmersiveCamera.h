#pragma once

#include "compose/CompositionRecipe.h"
#include "immersive/CameraFrameSlot.h"
#include "immersive/CameraMount.h"
#include "immersive/FirstPersonPicture.h"
#include "immersive/HeadPoseState.h"
#include "immersive/ImmersiveChecks.h"
#include "media/TrackFrame.h"
#include "platform/HostThermal.h"
#include "track/GlassesPoseFeed.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ScrcpyTrack;
class SerialQueue;

// The first-person view's camera: a second scrcpy session whose video is the glasses' camera,
// with its head-pose feed, guarded against load and heat on both machines.
//
// Data path: camera track's decoder thread → frame slot (its lock) → main queue drain →
// `latest`/`buffered` → the session's composition. Poses: the track's log thread → pose feed
// (its lock) → `poses`, copied once per tick. Shell queries run on `thermalQueue` and come back
// to the main queue. Everything else is main thread only; every late result checks `generation`.
class ImmersiveCamera : public std::enable_shared_from_this<ImmersiveCamera> {
    struct Passkey {};

public:
    // `keyingAvailable` tells whether the HUD keyer can run here. `changed` receives a notice,
    // the empty text for the first frame of a newly opened track, or nothing for a later frame.
    static std::shared_ptr<ImmersiveCamera>
    create(QString adb, QString target, QString server, bool diagnostics,
           std::function<ThermalState()> hostThermalState, std::function<bool()> keyingAvailable,
           std::function<void(std::optional<QString>)> changed, std::function<void(QString)> log);
    ImmersiveCamera(Passkey, QString adb, QString target, QString server, bool diagnostics,
                    std::function<ThermalState()> hostThermalState,
                    std::function<bool()> keyingAvailable,
                    std::function<void(std::optional<QString>)> changed,
                    std::function<void(QString)> log);
    ~ImmersiveCamera();
    ImmersiveCamera(const ImmersiveCamera&) = delete;
    ImmersiveCamera& operator=(const ImmersiveCamera&) = delete;

    void start();
    // `completion` runs on the main queue once no camera track is stopping any more.
    void stop(std::function<void()> completion = {});
    // The session's display tick: uptime (ns) and whether the window is visible, not minimized.
    void tick(std::uint64_t now, bool visible);

    // "scrcpy-camera-server" beside the screen's server file.
    static QString cameraServer(const QString& server);

    bool isRequested() const { return requested; }
    bool isEconomy() const { return economy; }
    const std::optional<TrackFrame>& latest() const { return picture.latest(); }
    const std::deque<TrackFrame>& buffered() const { return picture.buffered(); }
    std::uint64_t poseRevision() const { return head.revision(); }
    const GlassesPoseFeed::Snapshot& poses() const { return head.poses(); }
    bool hasTracked() const { return head.hasTracked(); }
    const std::optional<CameraMount>& mount() const { return mount_; }

    // The camera frame to show under a HUD frame (see FirstPersonPicture::background).
    std::optional<TrackFrame> background(const TrackFrame& hud, std::uint64_t now) const;
    // The camera picture under a HUD frame at uptime `now`, upright and head-tracked, for the
    // first-person composition; none without a fresh camera frame.
    std::optional<CompositionRecipe::Layer> pictureLayer(const TrackFrame& hud,
                                                         std::uint64_t now) const;

private:
    void startCamera();
    void openTrack();
    void drain(CameraFrameSlot& slot, std::uint64_t generation);
    void trackFailed(const QString& message);
    void reduceLoad();
    void closeTrack(std::function<void()> completion);
    void whenClosed(std::function<void()> completion);
    void checkGlassesThermal(std::uint64_t now);

    const QString adb;
    const QString target;
    const QString server;
    const bool diagnostics;
    const std::function<ThermalState()> hostThermalState;
    const std::function<bool()> keyingAvailable;
    const std::function<void(std::optional<QString>)> changed;
    const std::function<void(QString)> log;
    std::unique_ptr<SerialQueue> thermalQueue;
    // Camera tracks still stopping, and who waits for none to be.
    int closing = 0;
    std::vector<std::function<void()>> closingWaiters;
    std::shared_ptr<ScrcpyTrack> track;
    std::shared_ptr<GlassesPoseFeed> poseFeed;
    HeadPoseState head;
    bool usePoseServer = true;
    std::optional<CameraMount> mount_;
    bool readingMount = false;
    std::uint64_t generation = 0;
    ImmersiveChecks checks;
    FirstPersonPicture picture;
    bool economy = false;
    bool transitioning = false;
    bool requested = false;
};
