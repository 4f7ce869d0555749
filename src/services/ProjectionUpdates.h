#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

// Asks the release site whether a newer desktop version exists. The site is
// $VISTREL_UPDATE_URL when set (tests, packagers), otherwise the address compiled in.
namespace ProjectionUpdates {

// The manifest, "/ondrel/download/manifest.json" on the site, names each platform's version:
// {"platforms": {"linux": {"version": "1.2.3"}, "mac": {...}}}.
QUrl manifest();
// The download page, "/ondrel/downloads/" with this platform's fragment.
QUrl downloadPage();
// The manifest's entry for this build: "linux", "mac" or "windows".
QString platform();

struct Answer {
    // The newer version's text; none when the running version is the same or newer.
    std::optional<QString> newer;
    // Set when the check failed: the transport's error text, or "cannot parse response" for a
    // status other than 200, a redirect, an oversized or malformed manifest.
    std::optional<QString> failure;
};

// Starts one check of the running version `current`; completion runs once, on the calling
// (main) thread. Returns at once.
void check(const QString& current, std::function<void(Answer)> completion);

// Judges a manifest's bytes (at most 16 KiB) against the running version `current`, as check()
// does once the site answered 200 at the manifest's address.
Answer readManifest(const QByteArray& body, const QString& current);

// Exactly three dot-separated numbers of 1 to 6 ASCII digits each; none otherwise.
std::optional<std::vector<int>> components(const QString& version);

} // namespace ProjectionUpdates
