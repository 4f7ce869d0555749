/*
 * Plays the receiving side of a streamed package install, judging the package by its size and
 * first bytes alone. The constructor takes the flags and the size from the command line, open()
 * rejects a missing size, and received() counts bytes until the announced size is reached. Both
 * end in answer(), which logs the result, sends one line and finishes the stream.
 */
#include "adb/PackageInstallStream.h"

#include "adb/AdbConnection.h"
#include "adb/AdbDaemon.h"
#include "adb/ShellScript.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

const QByteArray zipMagic("PK\x03\x04", 4);

// The words of the command after "exec:", or none when it does not parse.
std::optional<QStringList> commandWords(const QString& service) {
    QString error;
    const auto parsed =
        ShellScript::parse(service.mid(service.indexOf(QLatin1Char(':')) + 1), error);
    // Only a single simple command passes: "a; b" makes two list entries, "a && b" two pipelines
    // and "a | b" two commands. An if command passes too but has no words, so serves() turns it
    // down.
    if (!parsed || parsed->list.size() != 1 || parsed->list[0].pipelines.size() != 1 ||
        parsed->list[0].pipelines[0].commands.size() != 1) {
        return std::nullopt;
    }
    return parsed->list[0].pipelines[0].commands[0].words;
}

} // namespace

PackageInstallStream::PackageInstallStream(AdbConnection& connection, quint32 localId,
                                           quint32 remoteId, const QString& service)
    : AdbStream(connection, localId, remoteId, service) {
    const QStringList words = commandWords(service).value_or(QStringList());
    // The first three words are the command that serves() matched. From "-r -S 4096" the loop
    // keeps "-r" as a flag and 4096 as the size.
    const QStringList options = words.mid(3);
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (options[i] == QLatin1String("-S") && i + 1 < options.size()) {
            bool number = false;
            const qint64 value = options[++i].toLongLong(&number);
            // A value that is negative or not a number leaves the size empty, which open() answers
            // with an error.
            size = number && value >= 0 ? std::optional(value) : std::nullopt;
        } else {
            flags << options[i];
        }
    }
}

PackageInstallStream::~PackageInstallStream() {
    if (!answered) {
        // The host hung up before the whole package arrived: the install session is abandoned.
        log(QStringLiteral("abandoned"));
    }
}

bool PackageInstallStream::serves(const QString& service) {
    if (!service.startsWith(QLatin1String("exec:"))) {
        return false;
    }
    const QStringList words = commandWords(service).value_or(QStringList());
    return words.mid(0, 3) ==
           QStringList{QStringLiteral("cmd"), QStringLiteral("package"), QStringLiteral("install")};
}

void PackageInstallStream::open() {
    accept();
    if (!size) {
        answer("Error: APK content must be streamed with -S SIZE\n");
    } else if (*size == 0) {
        // No data message is needed to complete an empty package, so the check runs now; with no
        // first bytes it cannot pass as a zip archive.
        received({});
    }
}

void PackageInstallStream::received(const QByteArray& data) {
    // Data after the answer is acknowledged and dropped. This check also guards *size below,
    // because open() has already answered when there is no size.
    if (answered) {
        acknowledge();
        return;
    }
    receivedBytes += data.size();
    // The four magic bytes may be split over several messages, so they are gathered until
    // complete.
    if (head.size() < zipMagic.size()) {
        head += data.left(zipMagic.size() - head.size());
    }
    acknowledge();
    if (receivedBytes < *size) {
        return;
    }
    // The verdict waits for the last byte, even when the announced size alone already exceeds the
    // storage limit.
    const auto& limit = connection.daemon.options().storageLimitBytes;
    if (limit && *size > *limit) {
        answer("Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]\n");
    } else if (head != zipMagic) {
        answer("Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse "
               "/data/app/vmdl1234.tmp/base.apk: Failed to load asset path "
               "/data/app/vmdl1234.tmp/base.apk]\n");
    } else {
        answer("Success\n");
    }
}

void PackageInstallStream::answer(const QByteArray& line) {
    // Set first so that the destructor does not log the install as abandoned as well.
    answered = true;
    log(QString::fromUtf8(line).trimmed());
    send(line);
    finish();
}

void PackageInstallStream::log(const QString& result) {
    connection.daemon.options().events.write(
        QStringLiteral("install"), {{QStringLiteral("flags"), QJsonArray::fromStringList(flags)},
                                    {QStringLiteral("size"), size ? *size : -1},
                                    {QStringLiteral("bytes"), receivedBytes},
                                    {QStringLiteral("result"), result}});
}
