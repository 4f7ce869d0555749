#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>
#include <variant>

// What one `app_process … com.genymobile.scrcpy.Server VERSION key=value…` line asks of the
// server. Options left out take the defaults a real server has, so a stock scrcpy client that
// only sends what differs is understood too.
struct StandInServerOptions {
    QString jarPath;           // the device path of CLASSPATH
    bool headTracking = false; // the line began with QORVI_HEAD_TRACKING=1
    QString scid;              // eight hex digits, or empty for the plain socket name "scrcpy"
    QString logLevel = QStringLiteral("debug");
    bool video = true;
    bool audio = true;
    bool control = true;
    QString videoCodec = QStringLiteral("h264");
    QString audioCodec = QStringLiteral("opus");
    QString videoSource = QStringLiteral("display");
    int videoBitRate = 8000000;
    int maxFps = 0;
    int maxSize = 0;
    QString cameraId;
    bool tunnelForward = false;
    bool sendDeviceMeta = true;
    bool sendDummyByte = true;
    bool sendCodecMeta = true;
    bool sendFrameMeta = true;
    // Every key=value pair as given, for the events log.
    QJsonObject given;

    bool camera() const { return videoSource == QLatin1String("camera"); }
    QString socketName() const;

    // The options of a command line, or the reason a real server would refuse it. A server of
    // `acceptedVersion` refuses the options its release does not know (ScrcpyServerVersions).
    static std::variant<StandInServerOptions, QString> parse(const QString& commandLine,
                                                             const QString& acceptedVersion);
};
