// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <filesystem>
#include <string>

struct _fluid_hashtable_t;
struct _fluid_synth_t;

namespace synth {

// How the program's FluidSynth is set up. The live synth and an offline
// render (a save, recording/runaudio.h) share it, so that both sound alike
// to the sample.
struct SynthSettings {
    std::filesystem::path soundFont; // empty: no instruments, silence
    double sampleRate = 48000.0;
    // Full-scale gain (FluidSynthOutput::Options says why this one).
    double gain = 0.5;
    // Samples are read from the soundfont as programs choose them, so that
    // memory holds only the instruments in use instead of the whole font.
    bool dynamicSampleLoading = true;
    // Whether the limiter keeps the output below full scale.
    bool limitOutput = true;
    // How many threads FluidSynth renders the voices on. The live synth
    // renders on its audio thread alone; an offline render, which has no
    // deadline, may take more (offlineRenderThreads()).
    int renderThreads = 1;
};

// The threads an offline render takes: the machine's cores less one, which
// is left to the live sound and the window, and never more than
// MostRenderThreads.
int offlineRenderThreads();
// Past this many, the 47-note run rendered no faster on 15 cores, and
// slower with busy processes beside it: each block waits for the slowest
// thread (bench/README.md, "A run saved as sound").
inline constexpr int MostRenderThreads = 8;

// FluidSynth's settings and synth with the program's settings, and its
// soundfont, let go of together. FluidSynth's own lock is off: the program
// has one caller of its API at a time (synthturn.h).
class FluidSynthInstance {
public:
    explicit FluidSynthInstance(SynthSettings settings);
    ~FluidSynthInstance();
    FluidSynthInstance(const FluidSynthInstance&) = delete;
    FluidSynthInstance& operator=(const FluidSynthInstance&) = delete;

    // Null when the synth could not be set up.
    _fluid_synth_t* synth() const { return synth_; }
    _fluid_hashtable_t* settings() const { return settings_; }

    // Loads the soundfont and leaves the channels the program does not play
    // without an instrument. Answers what is missing for sound, in a few
    // words, or nothing. The libraries' own complaints on the way are
    // answered by that line, and are not said besides it.
    std::string loadSoundFont();
    bool hasSoundFont() const { return soundFontId_ >= 0; }
    // How many voices the synth plays at most.
    int polyphony() const;

private:
    void releaseUnusedChannels();

    SynthSettings wanted_;
    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    int soundFontId_ = -1;
};

} // namespace synth
