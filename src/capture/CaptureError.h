#pragma once

#include <QString>

// A capture failure: a user-facing text, shown after "截图失败 · " or "录制失败 · ".
struct CaptureError {
    QString errorDescription;
};
