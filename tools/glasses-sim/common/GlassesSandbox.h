#pragma once

#include <QString>
#include <optional>

// The simulated glasses' storage. Device paths under /data/local/tmp and /sdcard/Download map
// into private host folders; abstract socket names map to Unix socket files in a third folder.
// Nothing else on the host is ever reachable through a device path or a socket name.
class GlassesSandbox {
public:
    // Makes the folders under root (created when missing).
    explicit GlassesSandbox(const QString& root);

    static constexpr const char* deviceFolder = "/data/local/tmp";
    static constexpr const char* downloadFolder = "/sdcard/Download";

    const QString& files() const { return filesFolder; }
    const QString& downloads() const { return downloadsFolder; }
    const QString& sockets() const { return socketsFolder; }

    // The host path for a device path, or none when it lies outside both device folders or
    // climbs out.
    std::optional<QString> hostPath(const QString& devicePath) const;
    // The Unix socket path for an abstract socket name, or none for a name that is not plain.
    std::optional<QString> socketPath(const QString& abstractName) const;

private:
    QString filesFolder;
    QString downloadsFolder;
    QString socketsFolder;
};
