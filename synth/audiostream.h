#pragma once

namespace synth {

// The name the synth's audio streams and clients go by on the audio server.
inline constexpr const char* ClientName = "Midi - Zandrel";

// What an audio stream plays: a source that renders every block the stream
// asks for, on the stream's own thread, and rests after a long silence.
class SynthSource {
public:
    // Renders frames of interleaved stereo audio.
    virtual void renderInterleaved(float* samples, int frames) = 0;
    // Whether the source renders nothing for now because it has long been
    // silent; the next message wakes it.
    virtual bool resting() const = 0;
    // Whether a message has come that the next block rendered will wake for.
    virtual bool wakePending() const = 0;

protected:
    ~SynthSource() = default;
};

// An audio stream of the program's own that asks its source for every block
// it plays, on the stream's own thread, and pauses while the source rests.
class SynthStream {
public:
    virtual ~SynthStream() = default;
    // Resumes the stream if the source's rest has paused it; any thread may
    // call it.
    virtual void wake() = 0;
    // The stream's buffer in milliseconds, as the server has it.
    virtual double bufferMilliseconds() const = 0;
};

} // namespace synth
