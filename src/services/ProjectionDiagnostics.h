#pragma once

#include <QString>
#include <QStringList>

// The summary the user copies for support: versions, system, tools and the last session's state.
// It never holds a pairing code or its secret: long hexadecimal runs are masked as a last guard.
namespace ProjectionDiagnostics {

struct Facts {
    QString status;     // the status line's source text
    QString stage;      // the session heading, empty in the pairing stage
    QStringList errors; // the last session's error texts, oldest first
};

// Builds the text; `openGLRenderer` is the renderer string of the display's OpenGL.
QString text(const Facts& facts, const QString& openGLRenderer);
// GL_RENDERER of a context made for the question; empty when no context can be made.
// Main thread.
QString openGLRenderer();

} // namespace ProjectionDiagnostics
