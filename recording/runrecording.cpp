// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "recording/runrecording.h"

#include <algorithm>

namespace recording {

namespace {

constexpr std::array<midi::Controller, 3> Pedals = {
    midi::Controller::Sustain,
    midi::Controller::Sostenuto,
    midi::Controller::Soft,
};

} // namespace

void RunRecording::runStarted(int program)
{
    recording_ = true;
    drawing_ = false;
    pressed_ = now_();
    take_ = {};
    // The instrument in use at the press, so that the file plays in it from
    // the start whatever was chosen before.
    take_.sent.push_back(
        {0,
         midi::makeMessage(midi::statusByte(midi::Status::ProgramChange), static_cast<std::uint8_t>(program & 0x7F))});
    // So do the pedals held down at the press: the notes they hold are held
    // in the file too.
    for (std::size_t i = 0; i < Pedals.size(); ++i)
        if (midi::isDown(pedals_[i]))
            take_.sent.push_back({0, midi::controlChange(Pedals[i], pedals_[i])});
}

void RunRecording::generationStarted()
{
    if (!recording_)
        return;
    ++take_.generationSteps;
    drawing_ = true;
}

void RunRecording::generationDrawn()
{
    drawing_ = false;
}

void RunRecording::runEnded()
{
    if (!recording_)
        return;
    recording_ = false;
    drawing_ = false;
    take_.endTick = std::int64_t{TicksPerGeneration} * take_.generationSteps;
    // A pedal left down is raised at the end, so that the file leaves no
    // note held in whatever plays it.
    for (std::size_t i = 0; i < Pedals.size(); ++i)
        if (midi::isDown(pedals_[i]))
            take_.sent.push_back({take_.endTick, midi::controlChange(Pedals[i], 0)});
    take_.sent.shrink_to_fit();
    lastRun_ = std::move(take_);
    take_ = {};
}

void RunRecording::record(const midi::MidiBytes& message)
{
    const std::uint8_t status = message.status();
    const bool channelOne = midi::isChannelStatus(status) && midi::channelOf(status) == 0;
    if (!channelOne)
        return;
    notePedal(message);
    if (recording_)
        take_.sent.push_back({tickNow(), message});
}

void RunRecording::notePedal(const midi::MidiBytes& message)
{
    if (midi::isControl(message, midi::Controller::ResetAllControllers))
        pedals_.fill(0);
    for (std::size_t i = 0; i < Pedals.size(); ++i)
        if (midi::isControl(message, Pedals[i]))
            pedals_[i] = message.data2();
}

std::int64_t RunRecording::tickNow() const
{
    const std::int64_t step = take_.generationSteps;
    const std::int64_t stepTick = step > 0 ? TicksPerGeneration * (step - 1) : 0;
    if (drawing_)
        return stepTick;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now_() - pressed_).count();
    // To the nearest tick, a tick being MicrosecondsPerGeneration / 120.
    const std::int64_t tick
        = (elapsed * TicksPerGeneration + MicrosecondsPerGeneration / 2) / MicrosecondsPerGeneration;
    const std::int64_t lastOfStep = step > 0 ? stepTick + TicksPerGeneration - 1 : 0;
    return std::clamp(tick, stepTick, lastOfStep);
}

} // namespace recording
