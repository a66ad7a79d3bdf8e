// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "synth/limiter.h"
#include "synth/synthcommand.h"

#include <atomic>
#include <optional>

struct _fluid_synth_t;

namespace synth {

// What one block of rendering owns, live or offline: the messages put into
// the synth, each by its fluid_synth_* call, while the block holds the turn
// (synthturn.h); the rendering itself; the limiter; and the rest after a
// long silence. Choosing instruments is the program loader's
// (programloader.h). Only the thread that renders calls render(); apply()
// needs the turn, wake() and the rest's state any thread.
class RenderPass {
public:
    RenderPass(_fluid_synth_t* synth, double sampleRate, double gain, bool limitOutput);

    // Puts a message or a level into the synth, but for a program change or
    // a system reset.
    void apply(const SynthCommand& command);
    // Sets the level (0 to 1 of the full gain) here and now.
    void applyLevel(double level);
    // The full gain times the level applied last.
    double gain() const { return gain_.load(std::memory_order_acquire); }

    enum class Rendered { Sound, Rest };
    // Renders frames into first and second, whose samples lie step floats
    // apart, and limits them; or, after a long silence with no message since,
    // writes silence and rests. FluidSynth renders the voices that sound
    // beside its API, so a block may render without the turn.
    Rendered render(int frames, float* first, float* second, int step);

    // Any thread: a message has come that the next block renders.
    void wake() noexcept { woken_.store(true); }
    bool resting() const noexcept { return resting_.load(); }
    bool wakePending() const noexcept { return woken_.load(); }

    static void silence(int frames, float* first, float* second, int step);

    // Any thread, when the stream is about to go: the blocks from now on
    // fade what sounds out over FadeSeconds, then render silence; faded()
    // answers true once silenceFrames of it have followed, so that what the
    // server still holds of the stream is silence.
    static constexpr double FadeSeconds = 0.025;
    void fadeOut(long silenceFrames) noexcept { fadeSilence_.store(silenceFrames, std::memory_order_release); }
    bool faded() const noexcept { return faded_.load(std::memory_order_acquire); }

private:
    void fade(int frames, float* first, float* second, int step, long silenceFrames);

    _fluid_synth_t* synth_;
    double fullGain_;
    long restFrames_;
    std::atomic<double> gain_;
    // The rendering thread's own: the limiter, and how long the output has
    // been silent.
    std::optional<OutputLimiter> limiter_;
    long silentFrames_ = 0;
    long fadeFrames_;
    long fadedFrames_ = 0; // how far the fade has gone
    std::atomic<long> fadeSilence_{-1}; // -1: no fade asked for
    std::atomic<bool> faded_{false};
    // The stream's thread pauses a resting synth's stream after it has set
    // resting and looks at woken last; a sender does it the other way round,
    // so that one of the two always sees the other.
    std::atomic<bool> woken_{false};
    std::atomic<bool> resting_{false};
};

} // namespace synth
