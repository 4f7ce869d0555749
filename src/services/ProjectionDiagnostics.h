#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The summary the user copies for support, in the interface's language: versions, system, the
// tools the sessions run (the files ToolDiscovery finds, with what they say of their version) and
// the last session's state. It never holds a pairing code or its secret: long hexadecimal runs
// are masked as a last guard.
namespace ProjectionDiagnostics {

struct Facts {
    QString status;     // the status line's source text
    QString stage;      // the session heading as shown, empty in the pairing stage
    QStringList errors; // the last session's error texts, oldest first
};

// Builds the text; `openGLRenderer` is the renderer string of the display's OpenGL. Asks the
// tools for their versions: never on the main thread.
QString text(const Facts& facts, const QString& openGLRenderer);
// Builds the text on a pool thread and hands it to `done` on the main thread.
void collect(Facts facts, QString openGLRenderer, std::function<void(const QString&)> done);
// GL_RENDERER of a context made for the question; empty when no context can be made.
// Main thread.
QString openGLRenderer();

} // namespace ProjectionDiagnostics
