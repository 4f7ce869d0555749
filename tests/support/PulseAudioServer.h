#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QProcess;

// A private PulseAudio daemon with one null sink (48 kHz stereo) in its own runtime folder, for
// one test process: the process's sound goes there (PULSE_SERVER), and `startRecording` records
// the sink's monitor, which holds exactly what was played. Everything it starts ends with it.
class PulseAudioServer {
public:
    PulseAudioServer();
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Starts the daemon and points this process at it; false with `error` when it will not run.
    bool start(QString& error);
    // Points this process at a socket nobody serves, so no sound server is reachable.
    static void pointAtNothing();

    // Records the monitor as raw s16le stereo 48 kHz until `stopRecording`.
    bool startRecording();
    QByteArray stopRecording();
    // What was recorded so far, without stopping.
    QByteArray recorded();

private:
    QString folder;
    std::unique_ptr<QProcess> daemon;
    std::unique_ptr<QProcess> recorder;
    QByteArray recording;
};

// Measures of one channel of recorded s16le stereo PCM.
namespace PcmMeasure {
// Frequency from rising zero crossings, in Hz, robust to short gaps; 0 for silence.
double frequency(const QByteArray& pcm, int channel);
// Peak absolute sample as a fraction of full scale.
double peak(const QByteArray& pcm, int channel);
} // namespace PcmMeasure
