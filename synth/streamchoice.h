// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "synth/audiostream.h"

#include <memory>
#include <string>

struct _fluid_hashtable_t;

namespace synth {

// The audio stream a synth plays through, and its name ("pipewire",
// "pulseaudio", "alsa", "jack").
struct ChosenStream {
    std::unique_ptr<SynthStream> stream;
    std::string name;
};

// Opens the first audio output that will: PipeWire's own stream where a
// PipeWire server runs (through PipeWire's PulseAudio server a stream waits
// longer for its turn), then a PulseAudio stream, then FluidSynth's own ALSA
// and JACK drivers (with the synth's FluidSynth settings). Whatever fails on
// the way is only the sign to try the next; with none, the stream is null.
// It may be run again, with the old stream gone, to open anew, on the
// candidates given only.
struct StreamCandidates {
    bool pipeWire = true;
    bool pulseAudio = true;
    bool alsa = true;
    bool jack = true;
};
ChosenStream chooseSynthStream(SynthSource& source, double sampleRate, _fluid_hashtable_t* fluidSettings,
                               const StreamEvents& events, const StreamCandidates& candidates = {});

} // namespace synth
