// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/streamchoice.h"

#include "diagnostics/logger.h"
#include "synth/fluidsynthdriverstream.h"
#include "synth/pipewirestream.h"
#include "synth/pulseaudiostream.h"

#include <fluidsynth.h>

namespace synth {

// Tries the outputs one after another and returns at the first that opens, so a later one is
// reached only when those before it are ruled out by candidates or answer null. Each attempt gets
// callbacks of its own, built from events.
ChosenStream chooseSynthStream(SynthSource& source, double sampleRate, fluid_settings_t* fluidSettings,
                               const StreamEvents& events, const StreamCandidates& candidates)
{
    const diagnostics::AnsweredScope answered;
    const auto lost = [&events](const char* server) {
        // The callback holds a copy of events.lost, so it does not depend on the caller's events
        // staying alive. The server name is kept as a bare pointer, which suits the string
        // literals passed below.
        return [lost = events.lost, server] {
            if (lost)
                lost(server);
        };
    };
    const auto grown = [&events] {
        return [grown = events.grown](double milliseconds) {
            if (grown)
                grown(milliseconds);
        };
    };
    if (candidates.pipeWire) {
        if (auto pipeWire = PipeWireStream::open(source, sampleRate, lost("PipeWire"), grown()))
            return {std::move(pipeWire), "pipewire"};
    }
    // PipeWire's data thread is real-time by PipeWire's own settings; the
    // PulseAudio stream's thread takes the real-time priority FluidSynth gives
    // its own audio threads.
    int priority = 0;
    if (fluid_settings_getint(fluidSettings, "audio.realtime-prio", &priority) != FLUID_OK)
        priority = 0;
    if (candidates.pulseAudio) {
        if (auto pulse = openPulseAudioStream(source, sampleRate, priority, lost("PulseAudio"), grown()))
            return {std::move(pulse), "pulseaudio"};
    }
    if (auto driver
        = FluidSynthDriverStream::open(source, fluidSettings, sampleRate, candidates.alsa, candidates.jack)) {
        // The name is copied out before the driver is moved into the result, since the moved-from
        // pointer is null.
        std::string name = driver->name();
        return {std::move(driver), std::move(name)};
    }
    return {};
}

} // namespace synth
