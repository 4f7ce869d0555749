/*
 * Finds and measures X windows by running xdotool and reading the text it prints. await() repeats
 * titled(), which picks from list(), and the id found can be given to geometry(). An empty display
 * means the one this process already uses. Errors are not reported apart: a run that prints
 * nothing gives no windows, an empty id or a null rectangle.
 */
#include "support/XWindows.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <optional>

namespace XWindows {

QString xdotool(const QStringList& arguments, const QString& display) {
    QProcess process;
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(30'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::vector<Window> list(qint64 pid, const QString& display) {
    // A pid above 0 is handed to the search; otherwise it asks for visible windows only, which is
    // what await() gets by passing 0.
    const QStringList which = pid > 0 ? QStringList{QStringLiteral("--pid"), QString::number(pid)}
                                      : QStringList{QStringLiteral("--onlyvisible")};
    std::vector<Window> found;
    for (const QString& id : xdotool(QStringList{QStringLiteral("search")} + which +
                                         QStringList{QStringLiteral("--name"), QString()},
                                     display)
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Each title takes a run of its own, so listing three windows costs four runs, and titles
        // are read slightly later than ids.
        found.push_back({id, xdotool({QStringLiteral("getwindowname"), id}, display)});
    }
    return found;
}

std::optional<Window> titled(const QStringList& titles, qint64 pid, const QString& display) {
    for (const Window& window : list(pid, display)) {
        // The first match in xdotool's order wins. The comparison heeds upper and lower case, and
        // an empty `titles` matches nothing.
        if (std::any_of(titles.begin(), titles.end(),
                        [&](const QString& start) { return window.title.startsWith(start); })) {
            return window;
        }
    }
    return std::nullopt;
}

QString await(const QStringList& titles, std::chrono::milliseconds timeout,
              const QString& display) {
    QString id;
    TestSupport::waitUntil(
        [&] {
            const auto found = titled(titles, 0, display);
            // Set anew at each look, so the id is empty when the time runs out.
            id = found ? found->id : QString();
            return found.has_value();
        },
        timeout);
    return id;
}

QRect geometry(const QString& id, const QString& display) {
    QRect rect;
    for (const QString& line :
         xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id}, display)
             .split(QLatin1Char('\n'))) {
        // "WIDTH=300" gives 300; a line without an equals sign gives 0, which no branch below
        // uses.
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X="))) {
            // moveLeft() and moveTop() keep the size, and setWidth() and setHeight() keep the
            // corner, so the lines may come in any order. With X=100 and WIDTH=300 the left edge
            // is 100 and the width 300 either way; setLeft() would change the width.
            rect.moveLeft(value);
        } else if (line.startsWith(QLatin1String("Y="))) {
            rect.moveTop(value);
        } else if (line.startsWith(QLatin1String("WIDTH="))) {
            rect.setWidth(value);
        } else if (line.startsWith(QLatin1String("HEIGHT="))) {
            rect.setHeight(value);
        }
    }
    return rect;
}

} // namespace XWindows
