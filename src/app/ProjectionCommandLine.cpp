/*
 * Turns the program's arguments into either a message with an exit status or an ordered list of
 * actions, and performs none of them itself. One table feeds both the list of action names and the
 * parser's options, so a new row reaches both. Parsing goes through its checks in a fixed order:
 * malformed options, stray arguments, help, version. The first that applies decides the result,
 * and actions are collected only when none does.
 */
#include "app/ProjectionCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

// A null `value` makes the option a plain switch; otherwise the parser demands an argument after
// it.
struct ActionOption {
    const char* name;
    const char* description;
    // The option's value name, for the one action that takes a file.
    const char* value = nullptr;
};

// The order here is also the order of actionNames() and of the help text. "import-code" is looked
// up by its literal name in parse(), so renaming it means changing both places.
constexpr ActionOption actionOptions[] = {
    {"screenshot", "Save a screenshot of the glasses' picture."},
    {"record", "Start a recording, or stop and save the one running."},
    {"audio", "Switch the glasses' sound on this computer on or off."},
    {"fullscreen", "Switch the preview window to full screen or back."},
    {"view-screen", "Show the glasses' screen alone."},
    {"view-first-person", "Show the first-person view (camera with the display over it)."},
    {"view-third-person", "Show the third-person view (this computer's camera)."},
    {"show-desktop-code", "Show this computer's pairing code for the phone to scan."},
    {"import-code", "Pair with the phone's code in an image file.", "file"},
    {"disconnect", "End the session with the glasses."},
    {"quit", "Release the glasses and quit."},
};

} // namespace

const QStringList& ProjectionCommandLine::actionNames() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList names = [] {
        QStringList list;
        for (const ActionOption& option : actionOptions) {
            list << QString::fromLatin1(option.name);
        }
        return list;
    }();
    return names;
}

// `arguments` must begin with the program's name, since QCommandLineParser skips the first entry.
// `workingFolder` is the base for relative file paths, so they resolve against the folder given
// here and not the process's current one.
ProjectionCommandLine ProjectionCommandLine::parse(const QStringList& arguments,
                                                   const QString& workingFolder) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Mirror and control display AI glasses.\n"
                       "With an action, a running Vistrel performs it and this start exits."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    for (const ActionOption& option : actionOptions) {
        QCommandLineOption entry(QString::fromLatin1(option.name),
                                 QString::fromLatin1(option.description));
        if (option.value) {
            entry.setValueName(QString::fromLatin1(option.value));
        }
        parser.addOption(entry);
    }

    ProjectionCommandLine result;
    const QString program = QStringLiteral("vistrel");
    // parse() only reports failure, where process() would print and exit by itself; the caller
    // gets the text and status 2 instead.
    if (!parser.parse(arguments)) {
        result.exitStatus = 2;
        result.message = QStringLiteral("%1: %2\nTry '%1 --help' for the options.")
                             .arg(program, parser.errorText());
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.exitStatus = 2;
        result.message = QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help' for the "
                                        "options.")
                             .arg(program, parser.positionalArguments().constFirst());
        return result;
    }
    // Comes after the error checks, so "--help --bogus" still yields the error with status 2. When
    // help and version are both given, help wins.
    if (parser.isSet(help)) {
        result.exitStatus = 0;
        // Before the application object exists Qt cannot name the program itself.
        result.message = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
        return result;
    }
    if (parser.isSet(version)) {
        result.exitStatus = 0;
        result.message = program + QLatin1Char(' ') + QCoreApplication::applicationVersion();
        return result;
    }
    // optionNames() keeps the command line's order and repeats.
    const QStringList names = parser.optionNames();
    int fileIndex = 0;
    // values() lists the files in command-line order, so a counter matches each file to its own
    // occurrence of the option. From /home/u, "--import-code a.png --record --import-code b.png"
    // gives import-code with /home/u/a.png, then record, then import-code with /home/u/b.png. A
    // path that is already absolute is kept.
    const QStringList files = parser.values(QStringLiteral("import-code"));
    for (const QString& name : names) {
        Action action{name, {}};
        if (name == QLatin1String("import-code")) {
            action.parameters << QDir(workingFolder).absoluteFilePath(files.value(fileIndex++));
        }
        result.actions.push_back(std::move(action));
    }
    return result;
}
