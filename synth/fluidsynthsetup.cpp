// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/fluidsynthsetup.h"

#include "diagnostics/logger.h"
#include "synth/audiostream.h"
#include "synth/librarylogs.h"

#include <fluidsynth.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace synth {

namespace {

// Every setting the synth is given exists in FluidSynth 2 and takes the value
// given; a setting that did not would leave the library's default in place,
// which still plays. So the results are not kept, here and only here.
void set(fluid_settings_t* settings, const char* name, int value)
{
    fluid_settings_setint(settings, name, value);
}

void set(fluid_settings_t* settings, const char* name, double value)
{
    fluid_settings_setnum(settings, name, value);
}

void set(fluid_settings_t* settings, const char* name, const char* value)
{
    fluid_settings_setstr(settings, name, value);
}

} // namespace

int offlineRenderThreads()
{
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1, MostRenderThreads);
}

FluidSynthInstance::FluidSynthInstance(SynthSettings settings)
    : wanted_(std::move(settings))
{
    // FluidSynth's log goes our way before it can say anything.
    routeLibraryLogs();
    settings_ = new_fluid_settings(); // NOLINT(cppcoreguidelines-prefer-member-initializer)
    if (!settings_)
        return;
    set(settings_, "synth.sample-rate", wanted_.sampleRate);
    set(settings_, "synth.gain", wanted_.gain);
    set(settings_, "synth.dynamic-sample-loading", wanted_.dynamicSampleLoading ? 1 : 0);
    // One caller at a time, by the program's own turn: FluidSynth's lock
    // would only be one more thing for the audio thread to take.
    set(settings_, "synth.threadsafe-api", 0);
    if (wanted_.renderThreads > 1) {
        set(settings_, "synth.cpu-cores", wanted_.renderThreads);
        // FluidSynth gives its render threads its audio driver's real-time
        // priority unless told otherwise. An offline render's must not
        // outrank the live sound: they take the priority of the thread that
        // makes the synth (the save worker's, lowered).
        set(settings_, "audio.realtime-prio", 0);
    }
    // For FluidSynth's own JACK driver, where it is the audio output.
    set(settings_, "audio.jack.id", JackClientName);
    set(settings_, "audio.jack.autoconnect", 1);
    synth_ = new_fluid_synth(settings_);
}

FluidSynthInstance::~FluidSynthInstance()
{
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

std::string FluidSynthInstance::loadSoundFont()
{
    if (!synth_)
        return "the synthesizer could not be set up";
    if (wanted_.soundFont.empty())
        return "no General MIDI soundfont is installed";
    {
        const diagnostics::AnsweredScope answered;
        const QuietSoundFontLoaders quiet;
        soundFontId_ = fluid_synth_sfload(synth_, wanted_.soundFont.c_str(), 1);
    }
    if (soundFontId_ == FLUID_FAILED) {
        soundFontId_ = -1;
        return "the soundfont " + wanted_.soundFont.string() + " cannot be read";
    }
    releaseUnusedChannels();
    return {};
}

int FluidSynthInstance::polyphony() const
{
    return synth_ ? std::max(1, fluid_synth_get_polyphony(synth_)) : 1;
}

void FluidSynthInstance::releaseUnusedChannels()
{
    // Loading the soundfont gives every channel an instrument, the drum kit
    // on channel 10 among them. The program plays on channel 1 only, so with
    // dynamic sample loading the others would only hold memory; a program
    // change on any channel still gives it an instrument. A channel that has
    // no instrument answers FLUID_FAILED, which changes nothing, so the
    // results are not kept.
    if (!wanted_.dynamicSampleLoading)
        return;
    const int channels = fluid_synth_count_midi_channels(synth_);
    for (int channel = 1; channel < channels; ++channel)
        fluid_synth_unset_program(synth_, channel);
}

} // namespace synth
