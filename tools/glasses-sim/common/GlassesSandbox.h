#pragma once

#include <QString>
#include <optional>

// The simulated glasses' storage. Device paths under /data/local/tmp map into a private host
// folder; abstract socket names map to Unix socket files in a second folder. Nothing else on the
// host is ever reachable through a device path or a socket name.
class GlassesSandbox {
public:
    // Makes both folders under root (created when missing).
    explicit GlassesSandbox(const QString& root);

    static constexpr const char* deviceFolder = "/data/local/tmp";

    const QString& files() const { return filesFolder; }
    const QString& sockets() const { return socketsFolder; }

    // The host path for a device path, or none when it lies outside /data/local/tmp or climbs out.
    std::optional<QString> hostPath(const QString& devicePath) const;
    // The Unix socket path for an abstract socket name, or none for a name that is not plain.
    std::optional<QString> socketPath(const QString& abstractName) const;

private:
    QString filesFolder;
    QString socketsFolder;
};
