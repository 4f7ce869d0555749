/*
 * Parses one option as decimal seconds and writes error only for a malformed or negative value, so
 * an earlier option's error survives later good ones.
 */
#include "common/SecondsOption.h"

std::optional<double> secondsOption(const QCommandLineParser& parser, const QString& name,
                                    QString& error) {
    if (!parser.isSet(name)) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value < 0) {
        error = QStringLiteral("--%1 needs a number of seconds").arg(name);
        return std::nullopt;
    }
    return value;
}
