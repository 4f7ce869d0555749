#pragma once

#include "common/AppProcess.h"
#include "scrcpy/AudioTone.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>
#include <variant>

class EventsLog;
class GlassesSandbox;
class QCommandLineParser;

// The scrcpy server (screen, audio and camera builds) of the simulated glasses: what their
// `app_process` runs for the desktop's server command lines.
class ScrcpyServerStandIn {
public:
    // Ways the video stream breaks. All but badDummy strike once the first second of video
    // (streamFaultFrame frames) has gone out.
    enum class StreamFault {
        badDummy,      // the first byte of the connection is 1, not 0
        hugeFrame,     // a frame header announcing 2^31 bytes
        truncated,     // half a frame, then the video connection closes
        sizeZero,      // a size announcement of 0 x height
        size8192,      // a size announcement of 8192 x 8192
        corruptSlices, // every slice from then on is garbage behind an intact NAL header
        noConfig,      // a new size announcement, then frames without parameter sets
        allConfig,     // every frame packet from then on is flagged as configuration
        serverCrash,   // the server prints a Java exception and exits with status 1
    };
    static constexpr int streamFaultFrame = 30;

    struct Options {
        QSize screen{480, 640};
        // Seconds after which the screen turns (width and height swap) and a new size follows.
        std::optional<double> resizeAfter;
        // The server prints a few lines and exits with status 1 before serving anything.
        bool serverExitEarly = false;
        // Seconds after which video stops flowing; 0: the connection is accepted, then silence.
        std::optional<double> stallVideoAfter;
        // Camera faults: frames reach the desktop `lateCameraBy` seconds after they are taken,
        // from `lateCameraAfter` seconds on; camera video stops after `stopCameraAfter` seconds;
        // the head-tracking camera server exits before serving anything.
        std::optional<double> lateCameraAfter;
        double lateCameraBy = 0.25;
        std::optional<double> stopCameraAfter;
        bool headTrackingFails = false;
        // Streams announce a codec other than the one asked for.
        bool badCodec = false;
        std::optional<StreamFault> streamFault;
        // The tone of the audio connection and the audio server's fault.
        AudioTone::Options audio;
        // Moving detail behind the HUD that costs the bit rate asked for.
        bool busy = false;
        // Every picture carries its creation time in a strip of cells at its top.
        bool timecode = false;
        // The client version the server accepts.
        QString serverVersion = QStringLiteral("5.0.1");
        // Written into the video stream's device name field.
        QString deviceName = QStringLiteral("Tavik Glasses");
        // The field's raw bytes instead (at most 64, padded with zeros): names a real server
        // never writes, of 64 bytes without a zero or no valid UTF-8.
        std::optional<QByteArray> deviceNameField;
        // Answered by the glasses' shell, not by the server; carried here because they are
        // offered among the server's flags.
        int thermalStatus = 0;
        int launcherState = 0;
        // How the back camera is mounted (degrees clockwise to upright); its frames come in the
        // sensor's orientation, as a real camera's do.
        int cameraOrientation = 90;
    };

    static AppProcessLauncher makeLauncher(const GlassesSandbox& sandbox, EventsLog& events,
                                           Options options);

    static void addCommandLineOptions(QCommandLineParser& parser);
    // The options the parser was given, or what is wrong with them.
    static std::variant<Options, QString> optionsFromParser(const QCommandLineParser& parser);
};
