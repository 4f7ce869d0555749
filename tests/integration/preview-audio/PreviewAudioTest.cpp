// The preview's sound against the simulated glasses and a private PulseAudio daemon: what the
// speakers play is what the null sink's monitor records.
#include "common/GlassesSandbox.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "services/ProjectionLanguage.h"
#include "session/AudioRouting.h"
#include "session/GlassesSession.h"
#include "support/PulseAudioServer.h"
#include "support/SimulatedGlasses.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr int bytesPerSecond = 48000 * 4;
const QString speakersFailed = QStringLiteral("无法在 Mac 播放眼镜声音");
const QString audioUnavailable = QStringLiteral("眼镜音频暂不可用");

// Stands where a recording takes the sound: counts the packets and the stream's failures.
struct SoundCounter final : AudioPacketSink {
    int packets = 0;
    int failures = 0;
    void push(const GlassesAudioPacket&) override { packets += 1; }
    void close() override { failures += 1; }
};

class PreviewAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        logPath = TestSupport::scratchFolder() + QStringLiteral("/preview.log");
        qputenv("VISTREL_PREVIEW_LOG", logPath.toUtf8());
        server = TestSupport::scratchFolder() + QStringLiteral("/scrcpy-server");
        ASSERT_TRUE(TestSupport::writeStandIn(server));
    }

    void TearDown() override {
        endPreview();
        endGlasses();
        qunsetenv("VISTREL_PREVIEW_LOG");
    }

    void startGlasses(AudioTone::Options tone) {
        GlassesSimulator::Options options;
        options.scrcpy.audio = tone;
        eventsPath = TestSupport::scratchFolder() + QStringLiteral("/events.jsonl");
        QFile::remove(eventsPath);
        options.eventsLogPath = eventsPath;
        QString error;
        ASSERT_TRUE(simulator.start(options, error)) << error.toStdString();
        target = simulator.target();
    }

    void endGlasses() { simulator.reset(); }

    // A preview as the app opens it; its audio switch answers through setAudioEnabled, as the
    // app's does.
    void openPreview(bool receiverAudio) {
        QFile::remove(logPath);
        endings.clear();
        session = GlassesSession::create(
            false, [](QString) {}, receiverAudio, [this](bool on) { session->setAudioEnabled(on); },
            [] {}, [this](std::optional<QString> message) { endings.push_back(message); });
        ASSERT_TRUE(session) << "no OpenGL 3.3 / ES 3.0 render context";
        session->start(QStandardPaths::findExecutable("adb"), target, server);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return session->view().renderer().snapshot().completed > 0; }, 30s));
    }

    void endPreview() {
        if (!session) {
            return;
        }
        bool stopped = false;
        session->stop([&] { stopped = true; });
        EXPECT_TRUE(TestSupport::waitUntil([&] { return stopped; }, 30s));
        session.reset();
    }

    QStringList logLines(const QString& prefix) const {
        QFile file(logPath);
        file.open(QIODevice::ReadOnly);
        QStringList found;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
            const QString message = line.section(' ', 1);
            if (message.startsWith(prefix)) {
                found << message;
            }
        }
        return found;
    }
    int notices(const QString& text) const {
        return int(logLines("notice text=\"" + text + "\"").size());
    }
    QString shownNotice() const {
        const auto* notice =
            session->view().window().findChild<QLabel*>(QStringLiteral("previewNotice"));
        return notice ? notice->text() : QString();
    }

    std::vector<QJsonObject> events(const QString& name) const {
        return TestSupport::eventsNamed(eventsPath, name);
    }

    // Waits for this much more of the monitor's recording and returns it.
    QByteArray recordFor(std::chrono::milliseconds span) {
        const qsizetype from = pulse.recorded().size();
        const qsizetype bytes = qsizetype(span.count()) * bytesPerSecond / 1000 / 4 * 4;
        EXPECT_TRUE(TestSupport::waitUntil([&] { return pulse.recorded().size() >= from + bytes; },
                                           span * 4 + 10s));
        return pulse.recorded().mid(from, bytes);
    }

    // The video goes on: more pictures drawn within a few seconds.
    bool videoGoesOn() const {
        const int before = session->view().renderer().snapshot().completed;
        return TestSupport::waitUntil(
            [&] { return session->view().renderer().snapshot().completed >= before + 10; }, 20s);
    }

    // Ends after TearDown, so no output outlives its sound server.
    PulseAudioServer pulse;
    QString logPath;
    QString eventsPath;
    QString server;
    QString target;
    SimulatedGlasses simulator;
    std::shared_ptr<GlassesSession> session;
    std::vector<std::optional<QString>> endings;
};

void expectTone(const QByteArray& pcm, const AudioTone::Options& tone) {
    ASSERT_GT(pcm.size(), bytesPerSecond / 4);
    EXPECT_NEAR(PcmMeasure::frequency(pcm, 0), tone.hz, tone.hz * 0.02);
    EXPECT_NEAR(PcmMeasure::frequency(pcm, 1), tone.hz * 1.5, tone.hz * 1.5 * 0.02);
    EXPECT_NEAR(PcmMeasure::peak(pcm, 0), tone.level, tone.level * 0.05);
}

} // namespace

TEST_F(PreviewAudioTest, PlaysTheGlassesToneOnlyWhileSwitchedOnAndAgainAfterAReconnect) {
    QString error;
    ASSERT_TRUE(pulse.start(error)) << error.toStdString();
    const AudioTone::Options tone{.hz = 523.0, .level = 0.3};
    ASSERT_NO_FATAL_FAILURE(startGlasses(tone));
    ASSERT_TRUE(pulse.startRecording());

    ASSERT_NO_FATAL_FAILURE(openPreview(true));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !logLines("audio_first_packet").isEmpty(); }, 30s));
    recordFor(300ms); // the sink filling up
    expectTone(recordFor(1000ms), tone);

    // Switched off while a recording takes the sound: the recording goes on getting every
    // packet, the speakers go quiet.
    SoundCounter recording;
    session->audio().attachRecording(&recording);
    session->setAudioEnabled(false);
    recordFor(300ms); // what was queued before the switch
    const int before = recording.packets;
    const QByteArray quiet = recordFor(1000ms);
    EXPECT_LT(PcmMeasure::peak(quiet, 0), 0.001);
    EXPECT_LT(PcmMeasure::peak(quiet, 1), 0.001);
    EXPECT_GE(recording.packets - before, 50); // ~100 packets of 10 ms in a second
    EXPECT_TRUE(events("audio_stop").empty());
    // The speakers' output ended with the switch and said what it played.
    const QStringList ends = logLines("audio_output_end played=");
    ASSERT_EQ(ends.size(), 1);
    EXPECT_GE(ends.front().section(' ', 1, 1).section('=', 1).toInt(), 100);

    // With neither the switch nor a recording, no stream runs.
    session->audio().attachRecording(nullptr);
    EXPECT_EQ(recording.failures, 0) << "stream failed";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return events("audio_stop").size() == 1; }));

    // A reconnect of the pairing is a fresh session; the switch still on brings the sound back.
    endPreview();
    ASSERT_NO_FATAL_FAILURE(openPreview(true));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !logLines("audio_first_packet").isEmpty(); }, 30s));
    recordFor(300ms);
    expectTone(recordFor(1000ms), tone);
    EXPECT_EQ(notices(speakersFailed), 0);
    EXPECT_EQ(notices(audioUnavailable), 0);
    EXPECT_TRUE(endings.empty());
}

TEST_F(PreviewAudioTest, WithoutASoundServerTellsOnceAndTriesAgainAfterSwitchingOffAndOn) {
    PulseAudioServer::pointAtNothing();
    ASSERT_NO_FATAL_FAILURE(startGlasses({}));
    ASSERT_NO_FATAL_FAILURE(openPreview(true));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return notices(speakersFailed) > 0; }, 30s));
    EXPECT_EQ(shownNotice(), localized(speakersFailed));
    // Packets keep coming (a recording would still get them) and the video goes on.
    EXPECT_TRUE(videoGoesOn());
    EXPECT_EQ(notices(speakersFailed), 1);
    EXPECT_TRUE(logLines("audio_failed").isEmpty());

    session->setAudioEnabled(false);
    session->setAudioEnabled(true);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return notices(speakersFailed) == 2; }, 30s));
    EXPECT_TRUE(videoGoesOn());
    EXPECT_TRUE(endings.empty());
}

TEST_F(PreviewAudioTest, EachAudioServerFaultEndsTheSoundAloneAndCleansUp) {
    for (const auto fault : {AudioTone::Fault::codec, AudioTone::Fault::packetSize,
                             AudioTone::Fault::exit, AudioTone::Fault::lateHeader}) {
        SCOPED_TRACE(int(fault));
        ASSERT_NO_FATAL_FAILURE(startGlasses({.fault = fault}));
        // The speakers off: a recording alone asks for the sound.
        ASSERT_NO_FATAL_FAILURE(openPreview(false));
        SoundCounter recording;
        session->audio().attachRecording(&recording);
        const QStringList started = logLines("audio_start scid=");
        ASSERT_EQ(started.size(), 1);
        const QString scid = started.front().section('=', 1);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return notices(audioUnavailable) > 0; }, 30s));
        EXPECT_EQ(shownNotice(), localized(audioUnavailable));
        EXPECT_EQ(recording.failures, 1);
        EXPECT_EQ(recording.packets, fault == AudioTone::Fault::packetSize ? 5 : 0);
        // Released on the glasses: the server ended, its file removed, the forward gone.
        const QString removal = "rm -f /data/local/tmp/qorvi-audio-" + scid + ".jar";
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            for (const QJsonObject& event : events("shell")) {
                if (event.value("command").toString() == removal) {
                    return true;
                }
            }
            return false;
        }));
        EXPECT_FALSE(TestSupport::adb({"forward", "--list"}).contains("scrcpy_" + scid));
        EXPECT_TRUE(videoGoesOn());
        EXPECT_TRUE(endings.empty());
        endPreview();
        endGlasses();
    }
}
