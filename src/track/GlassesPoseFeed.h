#pragma once

#include "media/GlassesPose.h"

#include <QString>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The camera server's head poses and focal length, written by the log-reading thread and copied
// by the render side.
class GlassesPoseFeed {
public:
    struct Snapshot {
        // Oldest first, strictly increasing timestamps, at most `capacity` entries.
        std::vector<GlassesPose> poses;
        // Focal length as multiples of the image width and height, native orientation.
        std::optional<std::pair<double, double>> focal;
    };

    static constexpr std::size_t capacity = 48;

    // Offers one log line. True when the line is a pose or focal line, valid or not.
    bool ingest(const QString& line, std::uint64_t received);
    Snapshot snapshot() const;

private:
    mutable std::mutex lock;
    Snapshot state;
};
