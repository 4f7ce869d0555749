#pragma once

#include "media/GlassesAudioPacket.h"

// Takes the glasses' sound packet by packet from the audio routing, on the main thread.
class AudioPacketSink {
public:
    virtual ~AudioPacketSink() = default;
    virtual void push(const GlassesAudioPacket& packet) = 0;
    // The stream gave up: no more packets come from it.
    virtual void close() = 0;
};
