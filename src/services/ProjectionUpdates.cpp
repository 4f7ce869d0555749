/*
 * Asks the release site whether a newer version exists. check fetches the manifest under limits of
 * time and size, evaluate judges the transfer, and readManifest compares the published version
 * with the running one. An Answer holds a newer version, an error text, or neither when there is
 * nothing newer. Each check has its own network manager and transfer state, so checks do not
 * affect each other.
 */
#include "services/ProjectionUpdates.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <memory>

#ifndef VISTREL_UPDATE_SITE
#error "VISTREL_UPDATE_SITE names the release site (set by CMake)"
#endif

namespace ProjectionUpdates {

namespace {

constexpr int idleTimeoutMs = 8'000;   // no data for this long ends the request
constexpr int totalTimeoutMs = 12'000; // the whole exchange, however the data trickles in
constexpr qint64 manifestLimit = 16'384;

const QString cannotParseResponse = QStringLiteral("cannot parse response");

// Read afresh on each call, and evaluate compares the reply's address with a newly built one, so
// the variable must not change during a check.
QUrl site() {
    const QString configured = qEnvironmentVariable("VISTREL_UPDATE_URL");
    return QUrl(configured.isEmpty() ? QStringLiteral(VISTREL_UPDATE_SITE) : configured);
}

QUrl onSite(const QString& path) {
    QUrl url = site();
    QString base = url.path();
    // A configured path is kept, and its trailing slashes go because the appended path begins with
    // one: "/x/" leads to "/x/ondrel/download/manifest.json".
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    url.setPath(base + path);
    return url;
}

// Everything after the transfer: status, address, then the manifest itself.
Answer evaluate(QNetworkReply& reply, const QByteArray& body, const QString& current) {
    // An answer that came is judged by its status (Qt also reports 4xx and 5xx as errors);
    // without one, the transport's error stands.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() && reply.error() != QNetworkReply::NoError) {
        return {std::nullopt, reply.errorString()};
    }
    // Redirects are not followed, so a 3xx ends here by its status. A 200 can still carry an error
    // when the transfer broke off midway.
    if (status.toInt() != 200 || reply.error() != QNetworkReply::NoError ||
        reply.url() != manifest()) {
        return {std::nullopt, cannotParseResponse};
    }
    return readManifest(body, current);
}

} // namespace

QUrl manifest() {
    return onSite(QStringLiteral("/ondrel/download/manifest.json"));
}

// Serves both as the key in the manifest and as the fragment of the download page, so the names
// must agree with both.
QString platform() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

QUrl downloadPage() {
    QUrl url = onSite(QStringLiteral("/ondrel/downloads/"));
    url.setFragment(platform());
    return url;
}

// "1.4.12" gives 1, 4 and 12; "1.4", "1..2" and "1.4.2-rc" are refused. At most six digits a piece
// keeps toInt from overflowing.
std::optional<std::vector<int>> components(const QString& version) {
    const QStringList pieces = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (pieces.size() != 3) {
        return std::nullopt;
    }
    std::vector<int> values;
    for (const QString& piece : pieces) {
        if (piece.isEmpty() || piece.size() > 6) {
            return std::nullopt;
        }
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return std::nullopt;
            }
        }
        values.push_back(piece.toInt());
    }
    return values;
}

Answer readManifest(const QByteArray& body, const QString& current) {
    if (body.isEmpty() || body.size() > manifestLimit) {
        return {std::nullopt, cannotParseResponse};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        return {std::nullopt, error.errorString()};
    }
    const QJsonValue platforms = document.object().value(QLatin1String("platforms"));
    if (!document.isObject() || !platforms.isObject()) {
        return {std::nullopt, cannotParseResponse};
    }
    // A missing level yields an undefined value and so an empty string, which components refuses.
    const QJsonValue version =
        platforms.toObject().value(platform()).toObject().value(QLatin1String("version"));
    const auto published = components(version.toString());
    const auto running = components(current);
    if (!version.isString() || !published || !running) {
        return {std::nullopt, cannotParseResponse};
    }
    // Running 1.9.0 against published 1.10.0 is an update, since 9 is less than 10; compared as
    // text it would not be.
    if (*running < *published) { // element by element, the first difference decides
        return {version.toString(), std::nullopt};
    }
    return {};
}

// Returns at once. The completion is called when the reply finishes, from the event loop of the
// calling thread, which must be running.
void check(const QString& current, std::function<void(Answer)> completion) {
    // One manager per check, without a cache or cookies kept beyond it.
    auto* manager = new QNetworkAccessManager;
    manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(manifest());
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(idleTimeoutMs);
    QNetworkReply* reply = manager->get(request);

    struct Transfer {
        QByteArray body;
        bool oversized = false;
    };
    auto transfer = std::make_shared<Transfer>();
    // Reads as data arrives, so an oversized answer is dropped without being held.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, transfer] {
        transfer->body += reply->readAll();
        if (transfer->body.size() > manifestLimit) {
            // Set before abort, which emits finished straight away; the handler below must already
            // see the flag.
            transfer->oversized = true;
            transfer->body.clear();
            reply->abort();
        }
    });
    // A child of the reply, so it goes when the reply does. Its abort leads to finished, so a
    // timeout reaches the completion like any other failure.
    auto* total = new QTimer(reply);
    total->setSingleShot(true);
    QObject::connect(total, &QTimer::timeout, reply, &QNetworkReply::abort);
    total->start(totalTimeoutMs);
    QObject::connect(reply, &QNetworkReply::finished, manager,
                     [manager, reply, transfer, current, completion = std::move(completion)] {
                         // Collects what is still unread. This addition is not measured here;
                         // readManifest checks the size again.
                         transfer->body += reply->readAll();
                         const Answer answer = transfer->oversized
                                                   ? Answer{std::nullopt, cannotParseResponse}
                                                   : evaluate(*reply, transfer->body, current);
                         // Deferred because this runs inside a signal of the manager's own reply.
                         // The reply is the manager's child and is deleted with it.
                         manager->deleteLater();
                         completion(answer);
                     });
}

} // namespace ProjectionUpdates
