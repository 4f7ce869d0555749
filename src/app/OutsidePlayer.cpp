// The fallback player and the sound-only client: their command lines, environment and exits.
#include "app/OutsidePlayer.h"

#include "platform/Resources.h"
#include "services/PlatformWords.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <memory>

namespace {

// A folder normally carries an execute bit too, so the permission test alone would accept a folder
// of that name.
bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Keeps the last `count` non-empty lines of a process's output.
QString lastLines(const QByteArray& output, int count) {
    // Empty lines go before the counting, so trailing newlines use up none of the quota. With
    // `count` 3, "a\n\nb\nc\nd\n" splits into a, b, c, d; mid(1) then leaves b, c and d. Output
    // with fewer lines comes back whole, and empty output gives an empty string.
    QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > count) {
        lines = lines.mid(lines.size() - count);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

std::optional<OutsidePlayer::BundledClient> OutsidePlayer::bundledClient() {
    const auto resources = Resources::folder();
    if (!resources) {
        return std::nullopt;
    }
    BundledClient client{*resources + QStringLiteral("/scrcpy/scrcpy"),
                         *resources + QStringLiteral("/scrcpy/scrcpy-server")};
    const QFileInfo server(client.server);
    // The server file is handed over as data, so it has to be readable but not executable. If
    // either half fails its check the whole copy counts as absent, and client() falls back to
    // `found`.
    if (!isExecutableFile(client.executable) || !server.isFile() || !server.isReadable()) {
        return std::nullopt;
    }
    return client;
}

std::optional<QString> OutsidePlayer::client(const std::optional<QString>& found) {
    const auto bundled = bundledClient();
    return bundled ? std::optional(bundled->executable) : found;
}

OutsidePlayer::OutsidePlayer(QObject* parent) : QObject(parent) {}

OutsidePlayer::~OutsidePlayer() = default;

// Starts from a copy of this process's own environment, so PATH, HOME and the like reach the
// client and the insertions below stay out of this process. Without a resource copy,
// SCRCPY_SERVER_PATH keeps whatever value was inherited.
QProcessEnvironment OutsidePlayer::clientEnvironment(const QString& adbPath, bool withIcons) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ADB"), adbPath);
    // The resource copy runs with the server file beside it.
    if (const auto client = bundledClient()) {
        environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), client->server);
    }
    if (withIcons) {
        if (const auto resources = Resources::folder()) {
            environment.insert(QStringLiteral("SCRCPY_ICON_DIR"),
                               *resources + QStringLiteral("/scrcpy"));
        } else {
            environment.remove(QStringLiteral("SCRCPY_ICON_DIR"));
        }
    }
    return environment;
}

// Blocks the calling thread until the process has started or failed to. `mirror` is set only after
// a successful start, so a returned error leaves the earlier state of this object untouched.
std::optional<QString>
OutsidePlayer::startMirror(const QString& executable, const QString& adbPath, const QString& target,
                           bool fullscreen,
                           std::function<void(bool failed, const QString& lines)> exited) {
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
    if (fullscreen) {
        arguments << QStringLiteral("--fullscreen");
    }
    auto* player = new QProcess(this);
    // With both channels merged, the last lines passed to `exited` can come from normal output as
    // well as from errors, in the order they arrived.
    player->setProcessChannelMode(QProcess::MergedChannels);
    player->setProcessEnvironment(clientEnvironment(adbPath, true));
    player->setProgram(executable);
    player->setArguments(arguments);
    // Shared by the two handlers below, because the buffer has to outlive this call and stay in
    // place until the exit handler has read it.
    auto output = std::make_shared<QByteArray>();
    connect(player, &QProcess::readyRead, player,
            [player, output] { *output += player->readAll(); });
    connect(player, &QProcess::finished, this,
            [this, player, output, exited = std::move(exited)](int exitCode,
                                                               QProcess::ExitStatus exitStatus) {
                *output += player->readAll();
                player->deleteLater();
                // dropMirror() clears `mirror` before it terminates the process, so a dropped
                // player ends here without a report. The deleteLater() above comes first so that
                // such a player is freed as well.
                if (mirror != player) {
                    return;
                }
                // Cleared before the callback, so hasMirror() is already false inside `exited` and
                // a new player set there is not wiped afterwards.
                mirror = nullptr;
                // A crash or a non-zero exit code counts as failure. On Unix, QProcess reports
                // death by a signal as a crash, so a client killed outright by the signal from
                // terminateMirror() arrives here as failed.
                exited(exitStatus != QProcess::NormalExit || exitCode != 0, lastLines(*output, 3));
            });
    player->start();
    // A process that never started emits no finished(), so the handler above would not free it;
    // this branch has to.
    if (!player->waitForStarted()) {
        const QString error = player->errorString();
        player->deleteLater();
        return error;
    }
    mirror = player;
    return std::nullopt;
}

// Narrower than hasMirror(), which stays true after the process has ended until the exit handler
// has run.
bool OutsidePlayer::mirrorRunning() const {
    return mirror && mirror->state() != QProcess::NotRunning;
}

// Leaves `mirror` set, unlike dropMirror(), so the exit handler still recognises the player and
// calls `exited`.
void OutsidePlayer::terminateMirror() {
    if (mirror) {
        mirror->terminate();
    }
}

void OutsidePlayer::dropMirror() {
    if (mirror) {
        // Its exit handler finds it forgotten and does nothing more.
        QProcess* player = mirror;
        mirror = nullptr;
        player->terminate();
    }
}

std::optional<QString>
OutsidePlayer::startAudio(const QString& executable, const QString& adbPath, const QString& target,
                          std::function<void()> up,
                          std::function<void(bool asked, const QString& line)> ended) {
    auto* client = new QProcess(this);
    // Only the error channel is read for this client, so its standard output is discarded instead
    // of piling up in the process object.
    client->setStandardOutputFile(QProcess::nullDevice());
    client->setProcessEnvironment(clientEnvironment(adbPath, false));
    client->setProgram(executable);
    // Video, window and control are off, so sound is all this client handles. --require-audio
    // makes it exit when sound cannot be captured, which then surfaces through `ended` instead of
    // as a silent client that keeps running.
    client->setArguments({QStringLiteral("--serial"), target, QStringLiteral("--force-adb-forward"),
                          QStringLiteral("--no-video"), QStringLiteral("--no-window"),
                          QStringLiteral("--no-control"), QStringLiteral("--audio-source=playback"),
                          QStringLiteral("--audio-dup"), QStringLiteral("--require-audio"),
                          QStringLiteral("--audio-buffer=80")});
    auto errors = std::make_shared<QByteArray>();
    connect(client, &QProcess::readyReadStandardError, client,
            [client, errors] { *errors += client->readAllStandardError(); });
    connect(client, &QProcess::finished, this, [this, client, errors, ended = std::move(ended)] {
        *errors += client->readAllStandardError();
        client->deleteLater();
        if (audioPlayer != client) {
            return;
        }
        audioPlayer = nullptr;
        // Splits at carriage returns too, so a line rewritten in place counts as several and only
        // its latest text is reported. "a\r\nb\r\n" gives a and b, and the last one is b.
        const QStringList lines = QString::fromUtf8(*errors).split(
            QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
        // Reads the stop request and resets it in one step, before `ended` runs, so a client
        // started from that callback begins with the flag clear.
        ended(std::exchange(audioStopping, false), lines.isEmpty() ? QString() : lines.last());
    });
    client->start();
    if (!client->waitForStarted()) {
        const QString error = client->errorString();
        client->deleteLater();
        return error;
    }
    audioPlayer = client;
    QTimer::singleShot(1500, this, [this, client, up = std::move(up)] {
        // The order matters: after 1.5 s `client` may already be deleted, and comparing it with
        // `audioPlayer` first keeps it from being dereferenced then. A client that exits after 400
        // ms has cleared `audioPlayer`, so `up` is skipped and only `ended` has run.
        if (audioPlayer == client && client->state() == QProcess::Running && !audioStopping) {
            up();
        }
    });
    return std::nullopt;
}

void OutsidePlayer::stopAudio() {
    // `audioPlayer` stays set until the exit handler runs, so hasAudio() remains true while the
    // client shuts down. A repeated call in that time finds `audioStopping` set and sends nothing
    // more.
    if (audioPlayer && audioPlayer->state() != QProcess::NotRunning && !audioStopping) {
        audioStopping = true;
        audioPlayer->terminate();
    }
}
