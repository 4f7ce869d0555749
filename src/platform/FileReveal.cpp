/*
 * Asks the platform's file manager to select a file and falls back to opening the containing
 * folder. The failure callback runs only if that fallback fails too. On Linux the outcome arrives
 * later through the event loop, so path and callback are copied into the handler.
 */
#include "platform/FileReveal.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#if defined(Q_OS_MACOS)
#include <QProcess>
#elif defined(Q_OS_UNIX)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace FileReveal {

namespace {

void openFolder(const QString& path, const std::function<void()>& failed) {
    // The file name is dropped, so /a/b.mp4 opens /a. An empty callback is allowed and skipped.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath())) && failed) {
        failed();
    }
}

} // namespace

void reveal(const QString& path, std::function<void()> failed) {
#if defined(Q_OS_MACOS)
    // Reports only whether the tool was launched, not whether it found the file.
    if (!QProcess::startDetached(QStringLiteral("/usr/bin/open"), {QStringLiteral("-R"), path})) {
        openFolder(path, failed);
    }
#elif defined(Q_OS_UNIX)
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(path, failed);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems(as uris, s startup id)
    // URIs percent-encoded: spaces, "#" and the folder's Chinese name included.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())
                            .toString(QUrl::FullyEncoded)}
         << QString();
    // Asynchronous, so the caller is not blocked; no reply within 5000 ms counts as an error and
    // leads to the folder.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [path, failed](QDBusPendingCallWatcher* finished) {
                         if (QDBusPendingReply<>(*finished).isError()) {
                             openFolder(path, failed);
                         }
                         // Deferred, since the watcher is still emitting this signal.
                         finished->deleteLater();
                     });
#else
    openFolder(path, failed);
#endif
}

} // namespace FileReveal
