#pragma once

#include <QString>
#include <optional>

// File names on their way into a command line for the glasses' sh.
namespace RemoteShellWords {

// The text as one word for sh: in single quotes, each ' written as '\''. Nothing inside single
// quotes is special to sh, so the word can only ever stand for the text itself.
QString quoted(const QString& text);

// Why a file name cannot be passed to the glasses safely, or none. Control characters (a line
// break above all) end or split a command line on the way and are refused.
std::optional<QString> unsafeName(const QString& name);

// The name shown to the user: control characters replaced, so the notice stays one line.
QString shownName(const QString& name);

} // namespace RemoteShellWords
