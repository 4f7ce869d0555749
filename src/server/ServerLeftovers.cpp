#include "server/ServerLeftovers.h"

#include "platform/StateFile.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <mutex>

namespace ServerLeftovers {

namespace {

const QString fileName = QStringLiteral("server-files.json");

// Guards the state below and the state file, whose every change is read, changed and written
// whole under it.
std::mutex lock;
QHash<QString, QString>& glassesOfTarget() {
    static QHash<QString, QString> names;
    return names;
}
// Files of this process's streams that are still running.
QSet<QString>& live() {
    static QSet<QString> paths;
    return paths;
}

QString glasses(const QString& target) {
    return glassesOfTarget().value(target, target);
}

QStringList remembered(const QJsonObject& all, const QString& key) {
    QStringList paths;
    for (const QJsonValue& value : all.value(key).toArray()) {
        if (isServerFile(value.toString())) {
            paths << value.toString();
        }
    }
    return paths;
}

// Applies `change` to the files remembered for `key`; the glasses are dropped when none remain.
void update(const QString& key, const std::function<void(QStringList&)>& change) {
    QJsonObject all = StateFile::read(fileName);
    QStringList paths = remembered(all, key);
    change(paths);
    paths.removeDuplicates();
    if (paths.isEmpty()) {
        all.remove(key);
    } else {
        all.insert(key, QJsonArray::fromStringList(paths));
    }
    StateFile::write(fileName, all);
}

} // namespace

bool isServerFile(const QString& path) {
    // "mac" is the name earlier versions gave the video servers' files; theirs are removed too.
    static const QRegularExpression own(
        QStringLiteral("^/data/local/tmp/qorvi-(screen|camera|audio|mac)-[0-9a-f]{8}\\.jar$"));
    return own.match(path).hasMatch();
}

void identify(const QString& target, const QString& glasses) {
    const std::lock_guard guard(lock);
    glassesOfTarget().insert(target, glasses);
}

void pushed(const QString& target, const QString& path) {
    const std::lock_guard guard(lock);
    live().insert(path);
    update(glasses(target), [&](QStringList& paths) { paths << path; });
}

void released(const QString& target, const QString& path, bool removed) {
    const std::lock_guard guard(lock);
    live().remove(path);
    if (removed) {
        update(glasses(target), [&](QStringList& paths) { paths.removeAll(path); });
    }
}

void clean(const QString& target, const std::function<bool(const QStringList&)>& remove) {
    QStringList stale;
    {
        const std::lock_guard guard(lock);
        for (const QString& path : remembered(StateFile::read(fileName), glasses(target))) {
            if (!live().contains(path)) {
                stale << path;
            }
        }
    }
    if (stale.isEmpty() || !remove(stale)) {
        return;
    }
    const std::lock_guard guard(lock);
    update(glasses(target), [&](QStringList& paths) {
        for (const QString& path : stale) {
            paths.removeAll(path);
        }
    });
}

} // namespace ServerLeftovers
