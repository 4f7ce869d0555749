#pragma once

#include <QString>

// How the connected glasses' display renders, classified from their model name.
class GlassesDisplayMode {
public:
    enum Kind { original, singleGreen, fullColor };

    GlassesDisplayMode(Kind kind = original) : kind(kind) {}
    explicit GlassesDisplayMode(const QString& model);

    // The case name for log lines: "original", "singleGreen" or "fullColor".
    QString name() const;
    bool operator==(const GlassesDisplayMode&) const = default;

    Kind kind;
};
