// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace synth {

// The name the synth's audio streams and clients go by on the audio server.
inline constexpr const char* ClientName = "Midi - Zandrel";
// On JACK the MIDI ports' client has the program's name, and the audio its
// own: else whichever opened second, at start or after a server restart,
// would get a name JACK numbers, and a patchbay would not know it again.
inline constexpr const char* JackClientName = "Midi - Zandrel audio";

// What an audio stream plays: a source that renders every block the stream
// asks for, on the stream's own thread, and rests after a long silence.
class SynthSource {
public:
    // Renders frames of interleaved stereo audio.
    virtual void renderInterleaved(float* samples, int frames) = 0;
    // Renders frames of stereo audio into left and right.
    virtual void render(float* left, float* right, int frames) = 0;
    // Whether the source renders nothing for now because it has long been
    // silent; the next message wakes it.
    virtual bool resting() const = 0;
    // Whether a message has come that the next block rendered will wake for.
    virtual bool wakePending() const = 0;

protected:
    ~SynthSource() = default;
};

// An audio stream that asks its source for every block it plays, on the
// stream's own thread (a real-time one where the system grants it), and
// pauses while the source rests where it can: the program's own PipeWire and
// PulseAudio streams, and FluidSynth's own drivers.
class SynthStream {
public:
    virtual ~SynthStream() = default;
    // Resumes the stream if the source's rest has paused it; any thread may
    // call it.
    virtual void wake() = 0;
    // The stream's buffer in milliseconds, as the server has it.
    virtual double bufferMilliseconds() const = 0;
    // How often the stream has run dry since it opened, as far as it can
    // tell; any thread may ask.
    virtual int underruns() const = 0;
};

// What a stream tells of itself, from its own threads, real-time ones among
// them: each call only records (logger.h's notices say it).
struct StreamEvents {
    // Once, if the server goes away while the stream plays, with its name.
    std::function<void(const char* server)> lost;
    // Each time the stream grows its buffer, with the new size in ms.
    std::function<void(double milliseconds)> grown;
};

// When a stream grows its buffer: after it ran dry twice within ten seconds,
// by a factor, up to a largest size; the settling seconds after a start are
// not counted, and a spell of underruns from one stall counts once.
// See docs/architecture.md, "The audio stream and its keeper".
class BufferGrowth {
public:
    using Clock = std::chrono::steady_clock;
    BufferGrowth(double size, double largest, double factor)
        : size_(size)
        , largest_(largest)
        , factor_(factor)
    {
    }
    double size() const { return size_; }
    // The stream has started, or resumed after a pause; an underrun before
    // the pause is forgotten.
    void started(Clock::time_point now)
    {
        settledAt_ = now + std::chrono::seconds(2);
        dried_ = false;
        counted_ = false;
    }
    // After the stream ran dry at now: whether the buffer grows (size() has
    // the new size then).
    bool ranDry(Clock::time_point now)
    {
        if (now < settledAt_)
            return false;
        // lastDry_ is when the spell in progress began.
        if (counted_ && now - lastDry_ < SpellLength)
            return false;
        counted_ = true;
        const bool again = dried_ && now - lastDry_ < std::chrono::seconds(10);
        dried_ = true;
        lastDry_ = now;
        if (!again || size_ >= largest_ || (grown_ && now - lastGrowth_ < std::chrono::seconds(1)))
            return false;
        grown_ = true;
        dried_ = false;
        lastGrowth_ = now;
        size_ = std::min(size_ * factor_, largest_);
        return true;
    }

private:
    static constexpr auto SpellLength = std::chrono::milliseconds(100);

    double size_;
    double largest_;
    double factor_;
    Clock::time_point settledAt_{};
    bool dried_ = false;
    Clock::time_point lastDry_{};
    bool grown_ = false;
    Clock::time_point lastGrowth_{};
    bool counted_ = false; // an underrun counted since the stream started
};

} // namespace synth
