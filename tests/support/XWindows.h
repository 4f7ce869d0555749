#pragma once

#include <QRect>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <vector>

// The top-level windows of an X display, read with xdotool: of this process's display, or of
// `display` (":N") when one is named.
namespace XWindows {

struct Window {
    QString id;
    QString title;
};

// The visible windows, or with a process id every window of that process. Titles are compared
// here, as xdotool's own name search misses titles with multibyte text.
std::vector<Window> list(qint64 pid = 0, const QString& display = {});
// The first of them whose title starts with one of `titles`.
std::optional<Window> titled(const QStringList& titles, qint64 pid = 0,
                             const QString& display = {});
// Waits until a window whose title starts with one of `titles` shows: its id, else empty.
QString await(const QStringList& titles, std::chrono::milliseconds timeout,
              const QString& display = {});
// The window's frame, in pixels of the X screen.
QRect geometry(const QString& id, const QString& display = {});
// xdotool's standard output, trimmed.
QString xdotool(const QStringList& arguments, const QString& display = {});

} // namespace XWindows
