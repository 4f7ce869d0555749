#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <optional>
#include <vector>

// The phone user's actions as a script, one step a line:
//   touch down|move|up X Y WIDTH HEIGHT     temple back|left|right|confirm
//   swipe left|right     wake     menu     sleep MS
// Blank lines and lines starting with "#" are ignored. Each action becomes the 12-byte record
// the input service sends; "sleep" waits before the next step.
class PhoneInputScript {
public:
    struct Step {
        QString line;
        QByteArray record; // empty for a pause
        std::chrono::milliseconds pause{0};
    };

    // The steps of text, or none with error naming the first line that is not a step; text's
    // first line is counted as number firstLine.
    static std::optional<std::vector<Step>> parse(const QString& text, QString& error,
                                                  int firstLine);
};
