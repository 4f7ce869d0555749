/*
 * Turns a command line into a tree of lists, chains, pipelines and commands, without running
 * anything. tokenize() first splits the text into words, operators and newlines, resolving quotes
 * and backslashes and rejecting expansions, redirections and subshells. Parser then descends
 * through the tokens, one method per grammar level, with ifCommand() calling back into list() for
 * nested bodies. Words keep a record of where quoting began, because reserved words and
 * assignments count only when written plainly.
 */
#include "adb/ShellScript.h"

#include <QRegularExpression>

namespace {

struct Token {
    enum class Kind { word, op, newline };
    Kind kind = Kind::word;
    QString text;
    // How many leading characters came from outside quotes and backslashes.
    qsizetype plainPrefix = 0;
    // For example i"f" has the text "if" but a plain prefix of 1, so it is an ordinary word and
    // does not open an if command.
    bool quoted() const { return plainPrefix < text.size(); }
};

bool endsWord(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('|') || c == QLatin1Char('&') || c == QLatin1Char(';');
}

bool unsupported(QChar c) {
    return c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('(') ||
           c == QLatin1Char(')') || c == QLatin1Char('`');
}

// "$" followed by a name or an opening is an expansion, which this shell does not do.
bool expansionAt(const QString& text, qsizetype i) {
    // A "$" at the end of the text, or before a character not listed below such as "/", stays a
    // literal character.
    if (text[i] != QLatin1Char('$') || i + 1 >= text.size()) {
        return false;
    }
    const QChar next = text[i + 1];
    return next.isLetterOrNumber() || next == QLatin1Char('_') || next == QLatin1Char('{') ||
           next == QLatin1Char('(') || next == QLatin1Char('?') || next == QLatin1Char('@') ||
           next == QLatin1Char('#') || next == QLatin1Char('*') || next == QLatin1Char('$');
}

std::optional<std::vector<Token>> tokenize(const QString& text, QString& error) {
    std::vector<Token> tokens;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r')) {
            ++i;
        } else if (c == QLatin1Char('\n')) {
            tokens.push_back({Token::Kind::newline, QStringLiteral("\n"), 1});
            ++i;
        } else if (c == QLatin1Char('#')) {
            while (i < n && text[i] != QLatin1Char('\n')) {
                ++i;
            }
        } else if (c == QLatin1Char('|') || c == QLatin1Char('&') || c == QLatin1Char(';')) {
            // Two equal characters form one operator, except that ";;" stays two separate ";"
            // tokens, which the parser then rejects.
            const bool doubled = i + 1 < n && text[i + 1] == c && c != QLatin1Char(';');
            const QString op = doubled ? QString(2, c) : QString(c);
            tokens.push_back({Token::Kind::op, op, op.size()});
            i += op.size();
        } else {
            Token word;
            // Quoted and plain pieces that touch form one word: a'b c'"d" becomes "ab cd". The
            // character at i cannot end a word here, so the loop runs at least once and the scan
            // always moves on.
            bool quotedYet = false;
            while (i < n && !endsWord(text[i])) {
                const QChar d = text[i];
                if (unsupported(d) || expansionAt(text, i)) {
                    error = QStringLiteral("'%1' is not supported").arg(d);
                    return std::nullopt;
                }
                if (d == QLatin1Char('\'')) {
                    const qsizetype close = text.indexOf(QLatin1Char('\''), i + 1);
                    if (close < 0) {
                        error = QStringLiteral("unterminated quoted string");
                        return std::nullopt;
                    }
                    quotedYet = true;
                    // Single quotes keep everything up to the next quote as it is, backslashes and
                    // "$" included.
                    word.text += text.mid(i + 1, close - i - 1);
                    i = close + 1;
                } else if (d == QLatin1Char('"')) {
                    quotedYet = true;
                    ++i;
                    for (;;) {
                        if (i >= n) {
                            error = QStringLiteral("unterminated quoted string");
                            return std::nullopt;
                        }
                        const QChar e = text[i];
                        if (e == QLatin1Char('"')) {
                            ++i;
                            break;
                        }
                        if (e == QLatin1Char('`') || expansionAt(text, i)) {
                            error = QStringLiteral("'%1' is not supported").arg(e);
                            return std::nullopt;
                        }
                        // Inside double quotes a backslash escapes only these characters and is
                        // otherwise kept as text. Skipping both characters at once also keeps the
                        // "$" of an escaped "\$HOME" from being tested as an expansion.
                        if (e == QLatin1Char('\\') && i + 1 < n &&
                            QStringLiteral("$`\"\\\n").contains(text[i + 1])) {
                            if (text[i + 1] != QLatin1Char('\n')) {
                                word.text += text[i + 1];
                            }
                            i += 2;
                        } else {
                            word.text += e;
                            ++i;
                        }
                    }
                } else if (d == QLatin1Char('\\')) {
                    // A backslash before a newline joins the lines without counting as quoting.
                    // One at the very end of the text adds nothing and moves i past n, which the
                    // loop conditions allow for.
                    if (i + 1 < n && text[i + 1] != QLatin1Char('\n')) {
                        quotedYet = true;
                        word.text += text[i + 1];
                    }
                    i += 2;
                } else {
                    word.text += d;
                    ++i;
                }
                // The prefix stops growing at the first quote or escape: FOO="a b" gives the text
                // "FOO=a b" with a plain prefix of 4.
                if (!quotedYet) {
                    word.plainPrefix = word.text.size();
                }
            }
            tokens.push_back(std::move(word));
        }
    }
    return tokens;
}

// A recursive descent parser over one position that only moves forward. The first error is kept in
// failed, and the loops test it, so after an error the methods unwind with partial results that
// script() discards. current() needs a token to be left, so callers check atEnd() first.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : tokens(std::move(tokens)) {}

    std::optional<ShellScript::List> script(QString& error) {
        ShellScript::List list = this->list({});
        if (failed.isEmpty() && position < tokens.size()) {
            fail();
        }
        if (!failed.isEmpty()) {
            error = failed;
            return std::nullopt;
        }
        return list;
    }

private:
    bool atEnd() const { return position >= tokens.size(); }
    const Token& current() const { return tokens[position]; }
    // Words are reserved only where the grammar asks: in "echo if" the second word is taken by
    // command() as a plain argument.
    bool reserved(const char* word) const {
        return !atEnd() && current().kind == Token::Kind::word && !current().quoted() &&
               current().text == QLatin1String(word);
    }
    bool op(const char* text) const {
        return !atEnd() && current().kind == Token::Kind::op &&
               current().text == QLatin1String(text);
    }
    bool atStop(const std::vector<const char*>& stops) const {
        return std::any_of(stops.begin(), stops.end(),
                           [this](const char* s) { return reserved(s); });
    }
    void skipNewlines() {
        while (!atEnd() && current().kind == Token::Kind::newline) {
            ++position;
        }
    }
    // Names the token at the current position, so it must be called before moving past the
    // offending one. Later calls keep the first message.
    void fail() {
        if (failed.isEmpty()) {
            failed =
                atEnd() ? QStringLiteral("syntax error: unexpected end of file")
                        : QStringLiteral("syntax error: '%1' unexpected")
                              .arg(current().text == QLatin1String("\n") ? QStringLiteral("newline")
                                                                         : current().text);
        }
    }
    bool expect(const char* word) {
        if (!reserved(word)) {
            fail();
            return false;
        }
        ++position;
        return true;
    }

    // Reads chains up to the end or a stop word, which is left for the caller to consume.
    // Separators are not recorded, so "a & b" gives the same list as "a; b". The result may be
    // empty; ifCommand() checks for that itself.
    ShellScript::List list(const std::vector<const char*>& stops) {
        ShellScript::List result;
        while (failed.isEmpty()) {
            skipNewlines();
            if (atEnd() || atStop(stops)) {
                break;
            }
            result.push_back(chain());
            // A stop word may follow directly after a nested "fi", without a separator in between.
            if (atEnd() || atStop(stops)) {
                break;
            }
            if (current().kind == Token::Kind::newline || op(";") || op("&")) {
                ++position;
            } else {
                fail();
            }
        }
        return result;
    }

    ShellScript::Chain chain() {
        ShellScript::Chain result;
        result.pipelines.push_back(pipeline());
        while (failed.isEmpty() && (op("&&") || op("||"))) {
            // orElse[k] tells how pipelines[k] and pipelines[k + 1] are joined, so it is one entry
            // shorter: "a && b || c" gives false, true. The operator must be read before the
            // position moves on.
            result.orElse.push_back(op("||"));
            ++position;
            skipNewlines();
            result.pipelines.push_back(pipeline());
        }
        return result;
    }

    ShellScript::Pipeline pipeline() {
        ShellScript::Pipeline result;
        if (reserved("!")) {
            result.negated = true;
            ++position;
        }
        result.commands.push_back(command());
        while (failed.isEmpty() && op("|")) {
            ++position;
            skipNewlines();
            result.commands.push_back(command());
        }
        return result;
    }

    ShellScript::Command command() {
        if (reserved("if")) {
            return ifCommand();
        }
        static const QRegularExpression assignment(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*="));
        ShellScript::Command result;
        // These words cannot start a command. A second "!" also ends up here, since pipeline()
        // takes only one.
        for (const char* word : {"then", "elif", "else", "fi", "!"}) {
            if (reserved(word)) {
                fail();
                return result;
            }
        }
        while (!atEnd() && current().kind == Token::Kind::word) {
            const Token& token = current();
            const auto match = assignment.match(token.text);
            // An assignment must come before the first command word and have its name and "="
            // unquoted. "A=1 env B=2" gives the assignment A=1 and the words env and B=2, while
            // A"="1 has a plain prefix of 1 against a match of 2 and is a word.
            if (result.words.isEmpty() && match.hasMatch() &&
                match.capturedLength() <= token.plainPrefix) {
                result.assignments << token.text;
            } else {
                result.words << token.text;
            }
            ++position;
        }
        // Assignments alone make a valid command; an operator where a command should start, or the
        // end of the text, does not.
        if (result.words.isEmpty() && result.assignments.isEmpty()) {
            fail();
        }
        return result;
    }

    ShellScript::Command ifCommand() {
        ShellScript::Command result;
        ++position;
        ShellScript::Branch first{list({"then"}), {}};
        if (!expect("then")) {
            return result;
        }
        // A nested if consumes its own "fi" inside this call, so the stop word found here belongs
        // to this level.
        first.body = list({"elif", "else", "fi"});
        result.branches.push_back(std::move(first));
        while (failed.isEmpty() && reserved("elif")) {
            ++position;
            ShellScript::Branch next{list({"then"}), {}};
            if (!expect("then")) {
                return result;
            }
            next.body = list({"elif", "else", "fi"});
            result.branches.push_back(std::move(next));
        }
        if (failed.isEmpty() && reserved("else")) {
            ++position;
            result.otherwise = list({"fi"});
        }
        if (failed.isEmpty()) {
            expect("fi");
        }
        // list() accepts an empty body, so "if then" or "then fi" is caught only here, once the
        // whole command has been read.
        for (const auto& branch : result.branches) {
            if (failed.isEmpty() && (branch.condition.empty() || branch.body.empty())) {
                failed = QStringLiteral("syntax error: empty if branch");
            }
        }
        return result;
    }

    std::vector<Token> tokens;
    std::size_t position = 0;
    QString failed;
};

} // namespace

// Sets error only when it returns nothing. Text that is empty or holds only comments parses to an
// empty list, so callers must not assume a first entry.
std::optional<ShellScript> ShellScript::parse(const QString& text, QString& error) {
    auto tokens = tokenize(text, error);
    if (!tokens) {
        return std::nullopt;
    }
    auto list = Parser(std::move(*tokens)).script(error);
    if (!list) {
        return std::nullopt;
    }
    return ShellScript{std::move(*list)};
}
