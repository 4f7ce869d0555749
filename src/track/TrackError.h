#pragma once

#include <QString>

// The track's error: a fixed user-facing text, which becomes the track's failure text.
struct TrackError {
    QString errorDescription;
};
