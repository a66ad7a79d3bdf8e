// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/renderpass.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>

namespace synth {

namespace {

// Output below this level (about -120 dBFS) counts as silence, and after
// this long in silence the synth stops rendering until the next message:
// rendering silence would cost the machine a steady share of a core for
// nothing while the window stands idle. By then the reverb's tail has died.
constexpr float SilenceLevel = 1e-6f;
constexpr double RestAfterSeconds = 3.0;

} // namespace

RenderPass::RenderPass(fluid_synth_t* synth, double sampleRate, double gain, bool limitOutput)
    : synth_(synth)
    , fullGain_(gain)
    , restFrames_(static_cast<long>(RestAfterSeconds * sampleRate))
    , gain_(gain)
    , fadeFrames_(std::max(1L, std::lround(FadeSeconds * sampleRate)))
{
    if (limitOutput)
        limiter_.emplace(sampleRate);
}

void RenderPass::apply(const SynthCommand& command)
{
    if (command.kind == SynthCommand::Kind::Level) {
        applyLevel(command.level);
        return;
    }
    const midi::MidiBytes& message = command.message;
    const std::uint8_t status = message.status();
    if (!midi::isChannelStatus(status))
        return; // the system messages have nothing to sound
    const int channel = midi::channelOf(status);
    const int d1 = message.data1();
    const int d2 = message.data2();
    // The synth answers FLUID_FAILED to a note-off for a note that is not
    // sounding, which the exit sweep does all the time, and to data it will
    // not take; neither is worth reporting, so results are not kept. A
    // controller goes in as it is: the pedals, modulation, volume, pan,
    // expression, data entry and the parameter numbers it enters, and the
    // channel mode messages are FluidSynth's to handle.
    switch (midi::kindOf(status)) {
    case midi::Status::NoteOff:
        fluid_synth_noteoff(synth_, channel, d1);
        break;
    case midi::Status::NoteOn:
        fluid_synth_noteon(synth_, channel, d1, d2);
        break;
    case midi::Status::PolyPressure:
        fluid_synth_key_pressure(synth_, channel, d1, d2);
        break;
    case midi::Status::ControlChange:
        fluid_synth_cc(synth_, channel, d1, d2);
        break;
    case midi::Status::ChannelPressure:
        fluid_synth_channel_pressure(synth_, channel, d1);
        break;
    case midi::Status::PitchBend:
        fluid_synth_pitch_bend(synth_, channel, d1 | (d2 << 7));
        break;
    case midi::Status::ProgramChange: // the program loader's, as a system reset is
        break;
    }
}

void RenderPass::applyLevel(double level)
{
    const double gain = fullGain_ * level;
    fluid_synth_set_gain(synth_, static_cast<float>(gain));
    gain_.store(gain, std::memory_order_release);
}

void RenderPass::silence(int frames, float* first, float* second, int step)
{
    for (int i = 0; i < frames; ++i) {
        first[static_cast<std::ptrdiff_t>(i) * step] = 0.0f;
        second[static_cast<std::ptrdiff_t>(i) * step] = 0.0f;
    }
}

void RenderPass::fade(int frames, float* first, float* second, int step, long silenceFrames)
{
    // A straight line from full level down to none, then silence.
    for (int i = 0; i < frames; ++i) {
        const long at = fadedFrames_++;
        const float level = at < fadeFrames_ ? 1.0f - static_cast<float>(at) / static_cast<float>(fadeFrames_) : 0.0f;
        first[static_cast<std::ptrdiff_t>(i) * step] *= level;
        second[static_cast<std::ptrdiff_t>(i) * step] *= level;
    }
    if (fadedFrames_ >= fadeFrames_ + silenceFrames)
        faded_.store(true, std::memory_order_release);
}

RenderPass::Rendered RenderPass::render(int frames, float* first, float* second, int step)
{
    if (woken_.exchange(false))
        silentFrames_ = 0;
    if (silentFrames_ >= restFrames_) {
        resting_.store(true);
        silence(frames, first, second, step);
        return Rendered::Rest;
    }
    resting_.store(false);
    if (fluid_synth_write_float(synth_, frames, first, 0, step, second, 0, step) != FLUID_OK) {
        silence(frames, first, second, step);
        return Rendered::Sound;
    }
    if (limiter_)
        limiter_->process(first, second, frames, step);
    if (const long silenceFrames = fadeSilence_.load(std::memory_order_acquire); silenceFrames >= 0)
        fade(frames, first, second, step, silenceFrames);
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max({peak, std::abs(first[static_cast<std::ptrdiff_t>(i) * step]),
                         std::abs(second[static_cast<std::ptrdiff_t>(i) * step])});
    silentFrames_ = peak < SilenceLevel ? silentFrames_ + frames : 0;
    return Rendered::Sound;
}

} // namespace synth
