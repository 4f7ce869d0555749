#pragma once

#include <QCommandLineParser>
#include <QString>
#include <optional>

// A command-line option given in seconds (a non-negative decimal number): its value, none when
// the option is absent, none with error set when it is not a number of seconds.
std::optional<double> secondsOption(const QCommandLineParser& parser, const QString& name,
                                    QString& error);
