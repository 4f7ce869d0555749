#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <vector>

// The app's command line: --help, --version, and the actions a start hands to the running
// instance (the same names as the desktop file's actions and the session bus's ActivateAction).
struct ProjectionCommandLine {
    struct Action {
        QString name;
        QVariantList parameters;
        bool operator==(const Action&) const = default;
    };

    // In command-line order.
    std::vector<Action> actions;
    // Set when the process ends at once: 0 after --help or --version, 2 for a bad command line.
    std::optional<int> exitStatus;
    // What to print before ending: to standard output on success, standard error otherwise.
    QString message;

    // `arguments` as main() received them, program name first. Relative file names are made
    // absolute against `workingFolder`, so a running instance elsewhere finds the same file.
    static ProjectionCommandLine parse(const QStringList& arguments, const QString& workingFolder);
    // Every action name, as exported on the session bus.
    static const QStringList& actionNames();
};
