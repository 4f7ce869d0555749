/*
 * Keeps a process-wide table of text facts behind one mutex, held for a single insert or lookup,
 * so a later note under a key replaces the earlier one.
 */
#include "platform/RuntimeFacts.h"

#include <QHash>
#include <mutex>

namespace RuntimeFacts {

namespace {
std::mutex lock;
QHash<QString, QString>& facts() { // guarded by lock
    static QHash<QString, QString> table;
    return table;
}
} // namespace

void note(const QString& key, const QString& value) {
    const std::lock_guard guard(lock);
    facts().insert(key, value);
}

QString value(const QString& key) {
    const std::lock_guard guard(lock);
    return facts().value(key);
}

} // namespace RuntimeFacts
