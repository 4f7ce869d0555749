#include "app/AdbTargets.h"

#include "app/AdbDeadlines.h"
#include "platform/Process.h"
#include "platform/StateFile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <mutex>

namespace AdbTargets {

namespace {

const QString fileName = QStringLiteral("adb-targets.json");

// Guards `live` and the state file, read, changed and written whole under it; never held while
// adb runs.
std::mutex lock;
QSet<QString>& live() {
    static QSet<QString> targets;
    return targets;
}

// Only targets of the app's own form are ever handed to adb: the state file is outside input.
bool isOwnTarget(const QString& target) {
    static const QRegularExpression own(QStringLiteral("^127\\.0\\.0\\.1:[0-9]{1,5}$"));
    return own.match(target).hasMatch();
}

QStringList remembered() {
    QStringList targets;
    for (const QJsonValue& value :
         StateFile::read(fileName).value(QStringLiteral("targets")).toArray()) {
        if (isOwnTarget(value.toString())) {
            targets << value.toString();
        }
    }
    return targets;
}

void store(QStringList targets) {
    targets.removeDuplicates();
    StateFile::write(fileName, {{QStringLiteral("targets"), QJsonArray::fromStringList(targets)}});
}

} // namespace

void connecting(const QString& target) {
    const std::lock_guard guard(lock);
    live().insert(target);
    store(remembered() << target);
}

void disconnect(const QString& adb, const QString& target) {
    const Process::Result result =
        Process::run(adb, {QStringLiteral("disconnect"), target}, adbLocalDeadline);
    // Any answer of adb, "no such device" included, means the server holds no such target.
    if (result.status < 0) {
        return;
    }
    const std::lock_guard guard(lock);
    live().remove(target);
    QStringList targets = remembered();
    targets.removeAll(target);
    store(targets);
}

void disconnectEarlier(const QString& adb) {
    QStringList earlier;
    {
        const std::lock_guard guard(lock);
        for (const QString& target : remembered()) {
            if (!live().contains(target)) {
                earlier << target;
            }
        }
    }
    for (const QString& target : earlier) {
        disconnect(adb, target);
    }
}

} // namespace AdbTargets
