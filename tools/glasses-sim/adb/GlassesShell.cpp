/*
 * Interprets a small subset of shell commands and answers them from simulated device state. run()
 * parses a command line, then list(), pipeline(), command() and simple() walk the result, with
 * if-branches leading back into list() and simple() choosing a built-in by the first word. A Run
 * carries the error text, the last status and the exit flag through one such walk. The lock guards
 * the thermal status, the menu state and the awake flag, which setters and commands share; file
 * commands go through the sandbox's path mapping.
 */
#include "adb/GlassesShell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <optional>

namespace {

// Statuses as shells use them: 127 for a command that does not exist, 2 for wrong usage.
constexpr int notFound = 127;
constexpr int usageError = 2;
// A script cannot hold a shell for longer than this per sleep.
constexpr double longestSleep = 10.0;

// These codes are named because input() changes the awake flag on them; it changes no state for
// other keys.
constexpr int wakeUp = 224;
constexpr int sleepKey = 223;
constexpr int power = 26;

// Accepts a name from the table or a plain number, so "26" and "KEYCODE_POWER" both give 26.
// Unknown names and negative numbers give -1.
int keyCode(const QString& key) {
    static const std::pair<const char*, int> names[] = {
        {"KEYCODE_HOME", 3},         {"KEYCODE_BACK", 4},        {"KEYCODE_DPAD_UP", 19},
        {"KEYCODE_DPAD_DOWN", 20},   {"KEYCODE_DPAD_LEFT", 21},  {"KEYCODE_DPAD_RIGHT", 22},
        {"KEYCODE_DPAD_CENTER", 23}, {"KEYCODE_POWER", power},   {"KEYCODE_ENTER", 66},
        {"KEYCODE_MENU", 82},        {"KEYCODE_PROG_BLUE", 186}, {"KEYCODE_SLEEP", sleepKey},
        {"KEYCODE_WAKEUP", wakeUp}};
    for (const auto& [name, code] : names) {
        if (key == QLatin1String(name)) {
            return code;
        }
    }
    bool number = false;
    const int code = key.toInt(&number);
    return number && code >= 0 ? code : -1;
}

// A command's words as toybox reads them: single-letter flags, grouped or not, anywhere before a
// "--", and the operands. None when a flag is not among `allowed`.
struct CommandWords {
    QString flags; // in the order given
    QStringList operands;
};

// With "f" allowed, the words "-f a -- -b" give the flags "f" and the operands "a" and "-b". A
// lone "-" counts as an operand.
std::optional<CommandWords> commandWords(const QStringList& arguments, const QString& allowed) {
    CommandWords words;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            for (const QChar flag : argument.mid(1)) {
                if (!allowed.contains(flag)) {
                    return std::nullopt;
                }
                words.flags += flag;
            }
        } else {
            words.operands << argument;
        }
    }
    return words;
}

// Basic regular expressions: '|', '+', '?', braces and parentheses are literal unless escaped.
QString extendedFromBasic(const QString& pattern) {
    // Swaps the escaped and unescaped forms of these characters, which is the difference between
    // the two syntaxes: a\|b+ becomes a|b\+.
    static const QString special = QStringLiteral("|+?(){}");
    QString result;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\') && i + 1 < pattern.size()) {
            const QChar next = pattern[++i];
            // Other escapes, such as \., are copied whole. A backslash at the very end has no
            // partner and is copied as it is by the last branch.
            result += special.contains(next) ? QString(next) : QString(c) + next;
        } else if (special.contains(c)) {
            result += QLatin1Char('\\') + QString(c);
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace

// State of one shell run, shared by all the nested calls. Once exiting is set, each level stops
// and last holds the status to return.
struct GlassesShell::Run {
    QByteArray err;
    int last = 0;
    bool exiting = false;
};

GlassesShell::GlassesShell(const AdbDaemon::Options& options)
    : options(options), thermalStatus(options.thermalStatus), launcherMenu(options.launcherMenu) {}

void GlassesShell::setThermalStatus(int status) {
    // A command on another thread may be reading the value in dumpsys() at this moment.
    const std::lock_guard guard(lock);
    thermalStatus = status;
}

void GlassesShell::setLauncherMenu(int state) {
    const std::lock_guard guard(lock);
    launcherMenu = state;
}

GlassesShell::Result GlassesShell::run(const QString& commandLine) {
    Result result;
    const QString script = options.launcherScript.trimmed();
    // The script is recognised as a whole before any parsing, so it may use syntax that the parser
    // does not know. Surrounding whitespace does not matter, and an empty script matches nothing.
    if (!script.isEmpty() && commandLine.trimmed() == script) {
        const std::lock_guard guard(lock);
        result.out = QByteArray::number(launcherMenu) + '\n';
        return result;
    }
    QString error;
    const auto parsed = ShellScript::parse(commandLine, error);
    if (!parsed) {
        // The whole line is parsed before anything runs, so a syntax error late in the line leaves
        // no earlier command half done.
        result.err = "sh: " + error.toUtf8() + '\n';
        result.status = usageError;
        return result;
    }
    Run run;
    result.status = list(parsed->list, run, result.out);
    result.err = run.err;
    return result;
}

// Tells, without running anything, whether the line is one plain app_process command. "app_process
// / Main" qualifies; "app_process / Main; echo done", a pipe, a leading "!" or a wrapping "sh -c"
// does not.
bool GlassesShell::launchesAppProcess(const QString& commandLine) {
    QString error;
    const auto parsed = ShellScript::parse(commandLine, error);
    if (!parsed || parsed->list.size() != 1 || parsed->list[0].pipelines.size() != 1) {
        return false;
    }
    const ShellScript::Pipeline& pipeline = parsed->list[0].pipelines[0];
    return !pipeline.negated && pipeline.commands.size() == 1 &&
           !pipeline.commands[0].words.isEmpty() &&
           pipeline.commands[0].words[0] == QLatin1String("app_process");
}

int GlassesShell::list(const ShellScript::List& list, Run& run, QByteArray& out) {
    for (const ShellScript::Chain& chain : list) {
        int status = pipeline(chain.pipelines[0], run, out);
        for (std::size_t i = 1; i < chain.pipelines.size() && !run.exiting; ++i) {
            const bool orElse = chain.orElse[i - 1];
            // Chains are read from left to right with equal precedence, and a skipped pipeline
            // leaves the status as it was. In "true || a && b", a is skipped because the status is
            // 0, and then b runs because it is still 0.
            if ((status == 0) != orElse) {
                status = pipeline(chain.pipelines[i], run, out);
            }
        }
        // Kept after each chain so that a bare "exit" can return it. When exiting, pipeline() has
        // already handed back run.last, so this does not alter the exit status.
        run.last = status;
        if (run.exiting) {
            break;
        }
    }
    return run.last;
}

// Runs the commands one after another, not side by side: each finishes before the next gets its
// complete output as input. The status is that of the last command, as in a shell.
int GlassesShell::pipeline(const ShellScript::Pipeline& pipeline, Run& run, QByteArray& out) {
    QByteArray data;
    int status = 0;
    for (const ShellScript::Command& each : pipeline.commands) {
        QByteArray next;
        status = command(each, data, run, next);
        // Replaces the data instead of adding to it, so only the final command's output reaches
        // the caller.
        data = std::move(next);
        if (run.exiting) {
            break;
        }
    }
    out += data;
    // The status given to exit is passed on untouched: "! exit 3" ends with 3, not 0.
    if (run.exiting) {
        return run.last;
    }
    return pipeline.negated ? (status == 0 ? 1 : 0) : status;
}

int GlassesShell::command(const ShellScript::Command& command, const QByteArray& in, Run& run,
                          QByteArray& out) {
    if (!command.isIf()) {
        return command.words.isEmpty() ? 0 : simple(command.words, in, run, out);
    }
    for (const ShellScript::Branch& branch : command.branches) {
        // The condition's own output goes to the same place as the body's, so a grep used as a
        // condition prints its matches unless it has -q.
        const int condition = list(branch.condition, run, out);
        if (run.exiting) {
            return condition;
        }
        if (condition == 0) {
            return list(branch.body, run, out);
        }
    }
    // An if without a matching branch and without an else succeeds, as in a shell.
    return command.otherwise.empty() ? 0 : list(command.otherwise, run, out);
}

int GlassesShell::simple(const QStringList& words, const QByteArray& in, Run& run,
                         QByteArray& out) {
    const QString& name = words[0];
    const QStringList arguments = words.mid(1);
    if (name == QLatin1String("echo")) {
        // Only a leading -n is an option; in "echo a -n" it is printed like any other word.
        const bool newline = arguments.value(0) != QLatin1String("-n");
        out += (newline ? arguments : arguments.mid(1)).join(QLatin1Char(' ')).toUtf8();
        if (newline) {
            out += '\n';
        }
        return 0;
    }
    if (name == QLatin1String("true") || name == QLatin1String(":")) {
        return 0;
    }
    if (name == QLatin1String("false")) {
        return 1;
    }
    if (name == QLatin1String("exit")) {
        run.exiting = true;
        if (!arguments.isEmpty()) {
            // A status is one byte: 300 becomes 44, -1 becomes 255, and text that is no number
            // becomes 0. Without an argument the previous chain's status stands, so "false; exit"
            // gives 1.
            run.last = arguments[0].toInt() & 0xff;
        }
        return run.last;
    }
    if (name == QLatin1String("sh") && arguments.value(0) == QLatin1String("-c") &&
        arguments.size() >= 2) {
        // The nested line gets a Run of its own, so an exit inside it ends only that line and
        // comes back here as an ordinary status.
        const Result nested = this->run(arguments[1]);
        out += nested.out;
        run.err += nested.err;
        return nested.status;
    }
    if (name == QLatin1String("sleep")) {
        return sleep(arguments, run);
    }
    if (name == QLatin1String("grep")) {
        return grep(arguments, in, run, out);
    }
    if (name == QLatin1String("input")) {
        return input(arguments, run);
    }
    if (name == QLatin1String("dumpsys")) {
        return dumpsys(arguments, run, out);
    }
    if (name == QLatin1String("getprop")) {
        return getprop(arguments, out);
    }
    if (name == QLatin1String("rm")) {
        return rm(arguments, run);
    }
    if (name == QLatin1String("mv")) {
        return mv(arguments, run);
    }
    if (name == QLatin1String("test")) {
        return test(arguments, run);
    }
    if (name == QLatin1String("[")) {
        // With no arguments at all the index is -1 and value() returns an empty string, so a lone
        // "[" is reported here as well.
        if (arguments.value(arguments.size() - 1) != QLatin1String("]")) {
            run.err += "[: missing ]\n";
            return usageError;
        }
        return test(arguments.mid(0, arguments.size() - 1), run);
    }
    if (name == QLatin1String("app_process")) {
        // The attempt is logged with its full command line although it then fails.
        options.events.write(QStringLiteral("app_process"),
                             {{QStringLiteral("command"), words.join(QLatin1Char(' '))}});
        run.err += "app_process: no server can run on these glasses\n";
        return 1;
    }
    run.err += "sh: " + name.toUtf8() + ": not found\n";
    return notFound;
}

int GlassesShell::input(const QStringList& arguments, Run& run) {
    // input [SOURCE] keyevent [--longpress] KEY...
    const qsizetype verb = arguments.value(0) == QLatin1String("keyevent") ? 0 : 1;
    // verb is 0 for "input keyevent 26" and 1 when a source precedes it, as in "input keyboard
    // keyevent 26". value() yields an empty string past the end, so too few words lead to the
    // usage text.
    if (arguments.value(verb) != QLatin1String("keyevent")) {
        run.err += "usage: input [SOURCE] keyevent [--longpress] KEY...\n";
        return 1;
    }
    QStringList keys = arguments.mid(verb + 1);
    const bool longpress = keys.value(0) == QLatin1String("--longpress");
    if (longpress) {
        keys.removeFirst();
    }
    if (keys.isEmpty()) {
        run.err += "usage: input [SOURCE] keyevent [--longpress] KEY...\n";
        return 1;
    }
    for (const QString& key : keys) {
        const int code = keyCode(key);
        // A KEYCODE_ name missing from the table is still accepted and logged with code -1; other
        // unknown text stops the command. Keys before it have already taken effect by then.
        if (code < 0 && !key.startsWith(QLatin1String("KEYCODE_"))) {
            run.err += "Error: unknown key code '" + key.toUtf8() + "'\n";
            return 1;
        }
        options.events.write(QStringLiteral("shell_input"),
                             {{QStringLiteral("key"), key},
                              {QStringLiteral("code"), code},
                              {QStringLiteral("longpress"), longpress}});
        // What the desktop's wake calls achieve: the screen on, the assistant listening.
        if (code == wakeUp) {
            options.events.write(QStringLiteral("wake_screen"), {});
        } else if (longpress && key == QLatin1String("KEYCODE_PROG_BLUE")) {
            options.events.write(QStringLiteral("wake_assistant"), {});
        }
        // Taken for each key separately and after the log entries, so it is held only while the
        // flag changes.
        const std::lock_guard guard(lock);
        if (code == wakeUp) {
            awake = true;
        } else if (code == sleepKey) {
            awake = false;
        } else if (code == power) {
            // Power toggles where the wake and sleep keys set a fixed state: two presses in a row
            // restore the state before them.
            awake = !awake;
        }
    }
    return 0;
}

int GlassesShell::dumpsys(const QStringList& arguments, Run& run, QByteArray& out) {
    // Options before the service name: "-t SECONDS" and flags.
    qsizetype i = 0;
    while (i < arguments.size() && arguments[i].startsWith(QLatin1Char('-'))) {
        // "-t" takes a value and the other flags do not, so "-t 5 power" moves i from 0 to 2. If
        // "-t" is the last word, i runs past the end and value() gives an empty name, which prints
        // the list of services.
        i += arguments[i] == QLatin1String("-t") ? 2 : 1;
    }
    const QString service = arguments.value(i);
    const std::lock_guard guard(lock);
    if (service == QLatin1String("power")) {
        // Only the mWakefulness value changes, following the keys sent through input(); the rest
        // is fixed text.
        out += "POWER MANAGER (dumpsys power)\n\nPower Manager State:\n  mDirty=0x0\n"
               "  mWakefulness=" +
               QByteArray(awake ? "Awake" : "Asleep") +
               "\n  mWakefulnessChanging=false\n  mIsPowered=true\n";
        return 0;
    }
    if (service == QLatin1String("thermalservice")) {
        out += "IsStatusOverride: false\nThermalEventListeners:\n\tcallbacks: 0\n"
               "ThermalStatusListeners:\n\tcallbacks: 0\nThermal Status: " +
               QByteArray::number(thermalStatus) + "\nHAL Ready: true\n";
        return 0;
    }
    if (service == QLatin1String("media.camera")) {
        const QByteArray count = QByteArray::number(static_cast<qsizetype>(options.cameras.size()));
        out += "== Service global info: ==\n\nNumber of camera devices: " + count +
               "\nNumber of normal camera devices: " + count + "\nActive Camera Clients:\n[]\n";
        for (const AdbDaemon::Camera& camera : options.cameras) {
            out += "\n== Camera HAL device device@3.5/internal/" + camera.id.toUtf8() +
                   " (v3.5) static information: ==\n  Resource cost: 100\n"
                   "  Conflicting devices: None\n  API1 info:\n    Has a flash unit: false\n"
                   "    Facing: " +
                   camera.facing.toUtf8() +
                   "\n    Orientation: " + QByteArray::number(camera.orientation) + "\n";
        }
        return 0;
    }
    if (service.isEmpty()) {
        out += "Currently running services:\n  media.camera\n  power\n  thermalservice\n";
        return 0;
    }
    run.err += "Can't find service: " + service.toUtf8() + '\n';
    return 1;
}

int GlassesShell::getprop(const QStringList& arguments, QByteArray& out) const {
    // Built anew on each call because the model comes from this object's options.
    const std::pair<QString, QString> properties[] = {
        {QStringLiteral("ro.build.version.release"), QStringLiteral("12")},
        {QStringLiteral("ro.build.version.sdk"), QStringLiteral("32")},
        {QStringLiteral("ro.product.device"), QStringLiteral("tavik")},
        {QStringLiteral("ro.product.manufacturer"), QStringLiteral("Qorvi")},
        {QStringLiteral("ro.product.model"), options.deviceName},
        {QStringLiteral("ro.product.name"), QStringLiteral("tavik")}};
    if (arguments.isEmpty()) {
        for (const auto& [key, value] : properties) {
            out += "[" + key.toUtf8() + "]: [" + value.toUtf8() + "]\n";
        }
        return 0;
    }
    const auto found = std::find_if(std::begin(properties), std::end(properties),
                                    [&](const auto& p) { return p.first == arguments[0]; });
    // An unknown property prints the second argument as its default, or else an empty line, and
    // still succeeds: "getprop no.such 7" prints 7.
    out += (found != std::end(properties) ? found->second : arguments.value(1)).toUtf8() + '\n';
    return 0;
}

int GlassesShell::rm(const QStringList& arguments, Run& run) {
    const auto words = commandWords(arguments, QStringLiteral("f"));
    if (!words) {
        run.err += "rm: only -f is supported\n";
        return 1;
    }
    // Since f is the only flag let through, any flag at all means force.
    const bool force = !words->flags.isEmpty();
    const QStringList& paths = words->operands;
    // "rm -f" without files passes this check and succeeds without doing anything.
    if (paths.isEmpty() && !force) {
        run.err += "usage: rm [-f] FILE...\n";
        return 1;
    }
    int status = 0;
    for (const QString& path : paths) {
        const auto hostPath = this->options.sandbox.hostPath(path);
        // A path that the sandbox does not map gives an empty QFileInfo here, and the first branch
        // below settles that case before info is consulted.
        const QFileInfo info(hostPath.value_or(QString()));
        QByteArray problem;
        if (!hostPath) {
            problem = "Permission denied";
        } else if (info.isDir()) {
            problem = "Is a directory";
        } else if (!info.exists() && !info.isSymLink()) {
            // exists() follows links, so the isSymLink() test is what lets a dangling link through
            // to be removed. With -f a missing file is no problem and leaves the status alone.
            problem = force ? QByteArray() : "No such file or directory";
        } else if (!QFile::remove(*hostPath)) {
            problem = "Permission denied";
        }
        if (!problem.isEmpty()) {
            // A problem with one path does not stop the others; the status just ends up as 1.
            run.err += "rm: " + path.toUtf8() + ": " + problem + '\n';
            status = 1;
        }
    }
    return status;
}

int GlassesShell::mv(const QStringList& arguments, Run& run) {
    // mv [-fn] SOURCE DEST, as toybox has it: -n leaves an existing DEST alone and still exits 0.
    const auto words = commandWords(arguments, QStringLiteral("fn"));
    if (!words) {
        run.err += "mv: only -f and -n are supported\n";
        return 1;
    }
    // The last of -f and -n wins.
    const bool noClobber = words->flags.endsWith(QLatin1Char('n'));
    const QStringList& paths = words->operands;
    if (paths.size() != 2) {
        run.err += "usage: mv [-fn] SOURCE DEST\n";
        return 1;
    }
    const auto source = this->options.sandbox.hostPath(paths[0]);
    auto target = this->options.sandbox.hostPath(paths[1]);
    QString destination = paths[1];
    // Moving /a/x.bin to an existing directory /b means /b/x.bin. The longer path is mapped
    // through the sandbox again, so the sandbox also decides about the final name.
    if (target && QFileInfo(*target).isDir()) {
        const QString name = QFileInfo(paths[0]).fileName();
        destination += QLatin1Char('/') + name;
        target = this->options.sandbox.hostPath(destination);
    }
    QByteArray problem;
    bool moved = false;
    if (!source || !target) {
        problem = "Permission denied";
    } else if (!QFileInfo(*source).isFile()) {
        // The source is no regular file at this point, so if it exists it is reported as a
        // directory.
        problem = QFileInfo::exists(*source) ? "Is a directory" : "No such file or directory";
    } else if (QFileInfo(*target).isDir()) {
        // Reached when the directory named as DEST itself holds a directory with the source's
        // name.
        problem = "Is a directory";
    } else if (!noClobber || !QFileInfo::exists(*target)) {
        std::error_code error;
        // One rename: DEST is the old file or the new one, never a mixture.
        std::filesystem::rename(source->toStdString(), target->toStdString(), error);
        // The error_code form of rename reports failure without throwing, so the reason can go
        // into the message.
        if (error) {
            problem = QByteArray::fromStdString(error.message());
        }
        moved = !error;
    }
    // Each attempt with valid arguments is logged, also when it failed or when -n left an existing
    // file alone; moved tells these from a real move.
    this->options.events.write(QStringLiteral("shell_mv"), {{QStringLiteral("from"), paths[0]},
                                                            {QStringLiteral("to"), destination},
                                                            {QStringLiteral("moved"), moved}});
    if (!problem.isEmpty()) {
        run.err += "mv: " + paths[1].toUtf8() + ": " + problem + '\n';
        return 1;
    }
    return 0;
}

int GlassesShell::test(const QStringList& arguments, Run& run) const {
    // [ ! ] -e|-f|-d PATH: what the desktop asks about files. Paths the sandbox does not hold
    // do not exist.
    QStringList words = arguments;
    // Only one leading "!" is taken off; exactly a flag and a path must remain.
    const bool negated = words.value(0) == QLatin1String("!");
    if (negated) {
        words.removeFirst();
    }
    const QString flag = words.value(0);
    if (words.size() != 2 || (flag != QLatin1String("-e") && flag != QLatin1String("-f") &&
                              flag != QLatin1String("-d"))) {
        run.err += "test: only [ ! ] -e, -f or -d PATH is supported\n";
        return usageError;
    }
    const auto hostPath = options.sandbox.hostPath(words[1]);
    const QFileInfo info(hostPath.value_or(QString()));
    const bool holds = hostPath && (flag == QLatin1String("-e")   ? info.exists()
                                    : flag == QLatin1String("-f") ? info.isFile()
                                                                  : info.isDir());
    // Negation flips the answer: for a missing file, holds is false, so "-e" gives 1 and "! -e"
    // gives 0. A path outside the sandbox behaves the same way.
    return holds != negated ? 0 : 1;
}

int GlassesShell::grep(const QStringList& arguments, const QByteArray& in, Run& run,
                       QByteArray& out) {
    bool quiet = false, extended = false, invert = false, caseless = false;
    std::optional<QString> pattern;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!pattern && argument == QLatin1String("-e") && i + 1 < arguments.size()) {
            // The word after -e is taken as it stands, so a pattern may begin with a dash: "grep
            // -e -x" looks for "-x".
            pattern = arguments[++i];
        } else if (!pattern && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            for (const QChar flag : argument.mid(1)) {
                if (flag == QLatin1Char('q')) {
                    quiet = true;
                } else if (flag == QLatin1Char('E')) {
                    extended = true;
                } else if (flag == QLatin1Char('v')) {
                    invert = true;
                } else if (flag == QLatin1Char('i')) {
                    caseless = true;
                } else {
                    run.err += "grep: unknown option -" + QString(flag).toUtf8() + '\n';
                    return usageError;
                }
            }
        } else if (!pattern) {
            pattern = argument;
        } else {
            // Once there is a pattern, any further word ends up here, options included, so flags
            // have to come before it: "grep -q foo" works, "grep foo -q" gives 2.
            run.err += "grep: only standard input can be searched\n";
            return usageError;
        }
    }
    if (!pattern) {
        run.err += "usage: grep [-qEvi] PATTERN\n";
        return usageError;
    }
    // Without -E the pattern is rewritten first, as QRegularExpression knows only the extended
    // meaning: "a+" then looks for a literal plus sign.
    const QRegularExpression expression(extended ? *pattern : extendedFromBasic(*pattern),
                                        caseless ? QRegularExpression::CaseInsensitiveOption
                                                 : QRegularExpression::NoPatternOption);
    if (!expression.isValid()) {
        run.err += "grep: bad pattern\n";
        return usageError;
    }
    bool matched = false;
    QList<QByteArray> lines = in.split('\n');
    // Splitting "a\nb\n" yields a third, empty piece that is not a line; left in, it would count
    // as a match for -v. Empty input ends up with no lines and status 1.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (const QByteArray& line : lines) {
        // Comparing with invert covers both modes: normally a matching line is selected, with -v
        // one that does not match.
        if (expression.match(QString::fromUtf8(line)).hasMatch() != invert) {
            matched = true;
            // -q suppresses the lines only; the status is worked out the same way.
            if (!quiet) {
                out += line + '\n';
            }
        }
    }
    return matched ? 0 : 1;
}

int GlassesShell::sleep(const QStringList& arguments, Run& run) {
    bool number = false;
    // A missing argument reads as an empty string and fails the conversion, so it is reported like
    // a malformed number.
    const double seconds = arguments.value(0).toDouble(&number);
    if (!number || seconds < 0) {
        run.err += "sleep: invalid number '" + arguments.value(0).toUtf8() + "'\n";
        return 1;
    }
    // Fractions work, so 0.25 waits 250 ms, while 60 is cut to 10000 ms. This blocks the calling
    // thread, but with the lock not held, so other threads can still change or query the state.
    QThread::msleep(static_cast<unsigned long>(std::min(seconds, longestSleep) * 1000));
    return 0;
}
