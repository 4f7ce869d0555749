#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The scrcpy server releases the app can meet in a user's own server file, and which of the
// options the app sends each of them knows. The table comes from scrcpy's public release notes
// and its server's option parsing (Server.java, later Options.java).
struct ScrcpyServerVersions {
    // The protocol the app speaks and the server file it ships.
    static const QString protocol;

    // Whether a server of `version` ("1.25", "4.1", "5.0.1") knows the option `key`. Options
    // outside the table are known to every release the app can talk to.
    static bool knows(const QString& version, const QString& key);
    // The keys of a server command line's key=value tokens that `version` does not know.
    static QStringList unknownOptions(const QString& version, const QString& commandLine);

    // The server's own version from its refusal "The server version (X) does not match the
    // client (Y)"; none for any other line.
    static std::optional<QString> refusedVersion(const QString& logLine);
    // The option a server names as one it does not know ("Unknown server option: KEY").
    static std::optional<QString> unknownOption(const QString& logLine);
};
