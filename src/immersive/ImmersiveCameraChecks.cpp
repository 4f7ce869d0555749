// The per-tick side of ImmersiveCamera: head-tracking bookkeeping and the load and heat checks.
#include "immersive/ImmersiveCamera.h"

#include "immersive/GlassesThermalStatus.h"
#include "platform/SerialQueue.h"

#include <QProcess>
#include <cmath>

namespace {

constexpr std::uint64_t staleFrame = 400'000'000;       // ns since the newest frame arrived
constexpr std::uint64_t firstFrameWait = 5'000'000'000; // ns after the track was opened
constexpr std::uint64_t thermalInterval = 10'000'000'000;
// Bounds how long one query can hold up the others on the serial `thermalQueue`.
constexpr int readDeadlineMilliseconds = 1500;

} // namespace

void ImmersiveCamera::tick(std::uint64_t now, bool visible) {
    if (!requested || transitioning) {
        return;
    }
    const ThermalState state = hostThermalState();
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
    if (readingMount) {
        return;
    }
    trackPoses(now);
    if (state == ThermalState::fair && !economy) {
        reduceLoad();
        return;
    }
    checkGlassesThermal(now);
    // `min` turns a time later than `now` into an age of 0; the unsigned subtraction would
    // otherwise wrap to a huge age and report a fresh frame as stale.
    if (latest_ ? now - std::min(now, latest_->received) >= staleFrame
                : now - std::min(now, startedAt) >= firstFrameWait) {
        reduceLoad();
    }
}

void ImmersiveCamera::trackPoses(std::uint64_t now) {
    if (!poseFeed || !latest_) {
        return;
    }
    // One copy serves the rotation, the focal check and the log line, so they all describe the
    // same moment.
    GlassesPoseFeed::Snapshot snapshot = poseFeed->snapshot();
    std::optional<HeadTracking::Quaternion> r;
    if (latest_->exposure) {
        r = HeadTracking::rotation(*latest_->exposure, snapshot.poses, now);
    }
    // A rotation alone is not enough: without the focal lengths it cannot be turned into image
    // positions.
    const bool tracking = r && snapshot.focal;
    if (tracking != wasTracking) {
        // Logged only the first time tracking works. Timestamps are in µs, so a newest pose 42'000
        // after the exposure shows as 42 ms.
        if (tracking && !hasTracked_ && !snapshot.poses.empty()) {
            log(QStringLiteral("3DoF active rate_samples=%1 frame_to_pose_ms=%2")
                    .arg(snapshot.poses.size())
                    .arg((snapshot.poses.back().timestamp - *latest_->exposure) / 1000));
        }
        hasTracked_ |= tracking;
        wasTracking = tracking;
        ++poseRevision_;
    }
    if (tracking) {
        const auto& q = *r;
        const auto& p = lastRenderRotation;
        const double dot = q[0] * p[0] + q[1] * p[1] + q[2] * p[2] + q[3] * p[3];
        // The dot product is the cosine of half the turn between the two, so this threshold is
        // about 0.002 rad, or 0.11 degrees. The absolute value treats q and -q as equal. Comparing
        // with the last counted rotation, not the last tick's, lets a slow drift add up until it
        // counts.
        if (std::abs(dot) < 0.9999995) {
            lastRenderRotation = q;
            ++poseRevision_;
        }
    }
    poses_ = std::move(snapshot);
}

void ImmersiveCamera::checkGlassesThermal(std::uint64_t now) {
    // A sample time of 0 means none was taken yet, so the first check runs at once.
    if (readingThermal || (thermalSampleAt != 0 && now - thermalSampleAt < thermalInterval)) {
        return;
    }
    // Set when the query starts, so a failed read also waits the full interval before the next
    // try.
    thermalSampleAt = now;
    readingThermal = true;
    const std::uint64_t expected = generation;
    thermalQueue->post([weak = weak_from_this(), expected, adb = adb, target = target] {
        const std::optional<int> status = glassesThermalStatus(
            readGlasses(adb, target, QStringLiteral("dumpsys thermalservice")));
        SerialQueue::main().post([weak, expected, status] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->readingThermal = false;
            if (self->generation != expected || !status || !self->requested) {
                return;
            }
            // 3 and above stops the camera, 2 moves it to economy mode once, and lower values
            // change nothing.
            if (*status > 2) {
                self->stop();
                self->changed(QStringLiteral("眼镜温度较高，已关闭相机"));
            } else if (*status == 2 && !self->economy) {
                self->reduceLoad();
            }
        });
    });
}

QString ImmersiveCamera::readGlasses(const QString& adb, const QString& target,
                                     const QString& command) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    // The command is a single argument, so its pipes and quotes are left to the glasses' shell,
    // not one on this machine.
    process.start(adb, {QStringLiteral("-s"), target, QStringLiteral("shell"), command});
    if (!process.waitForStarted()) {
        return {};
    }
    // The deadline stands in for a watchdog: a hung shell is killed, its output is not used.
    if (!process.waitForFinished(readDeadlineMilliseconds)) {
        process.kill();
        // `kill` does not wait, so this lets the process end before `QProcess` is destroyed.
        process.waitForFinished();
        return {};
    }
    // The exit code means something only after a normal exit, hence the order. Every failure
    // returns an empty string.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}
