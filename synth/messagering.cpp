// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/messagering.h"

namespace synth {

using midi::Controller;
using midi::isControl;
using midi::isNoteOff;
using midi::isNoteOn;

namespace {

int channelOf(const midi::MidiBytes& message)
{
    return midi::channelOf(message.status());
}

bool isReset(const midi::MidiBytes& message)
{
    return message.status() == midi::byteOf(midi::System::Reset);
}

} // namespace

bool MessageRing::redundant(const midi::MidiBytes& message) const
{
    return isNoteOff(message) && !sounding_[static_cast<std::size_t>(channelOf(message))].test(message.data1() & 0x7F);
}

void MessageRing::delivered(const midi::MidiBytes& message)
{
    auto& channel = sounding_[static_cast<std::size_t>(channelOf(message))];
    if (isNoteOn(message)) {
        channel.set(message.data1() & 0x7F);
    } else if (isNoteOff(message)) {
        channel.reset(message.data1() & 0x7F);
    } else if (isReset(message)) {
        for (auto& each : sounding_)
            each.reset();
    } else if (isControl(message, Controller::AllSoundOff) || isControl(message, Controller::AllNotesOff)) {
        // Either ends every note of the channel (those held by a pedal are
        // let go with the pedal, which is kept apart).
        channel.reset();
    }
}

MessageRing::Pushed MessageRing::push(const SynthCommand& command)
{
    const bool isMessage = command.kind == SynthCommand::Kind::Message;
    if (isMessage && redundant(command.message))
        return Pushed::Ended;
    // A level is only ever the last one; it is kept aside like an end.
    const bool ends = isMessage ? mustArrive(command.message) : true;
    const auto keep = [&] {
        if (isMessage)
            keepAside(command.message);
        else
            keepLevelAside(command.level);
        return Pushed::KeptAside;
    };
    if (aside_.load(std::memory_order_acquire) != 0) {
        if (ends)
            return keep();
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Pushed::Dropped;
    }
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t free = Capacity - (tail - head_.load(std::memory_order_acquire));
    const bool mustKeep = isMessage && ends;
    if (free > Reserve || (mustKeep && free > 0)) {
        items_[tail % Capacity] = command;
        tail_.store(tail + 1, std::memory_order_release);
        if (isMessage)
            delivered(command.message);
        return Pushed::Queued;
    }
    if (ends)
        return keep();
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return Pushed::Dropped;
}

std::size_t MessageRing::modeSlot(int channel, std::uint8_t controller)
{
    const int kind = controller == midi::byteOf(Controller::LocalControl) ? 0
        : controller < midi::byteOf(Controller::MonoOn)                   ? 1
                                                                          : 2;
    return static_cast<std::size_t>(channel) * 3 + static_cast<std::size_t>(kind);
}

void MessageRing::keepAside(const midi::MidiBytes& message)
{
    const int channel = channelOf(message);
    const auto bit = [](int index) {
        return std::uint64_t{1} << index;
    };
    if (isReset(message)) {
        // Kept aside, a reset keeps only what it ends: every sound and every
        // controller on every channel. The instruments it would choose again
        // are not chosen.
        channelEnds_.fetch_or(0xFFFFFFFFu, std::memory_order_release);
    } else if (isNoteOff(message)) {
        const int index = channel * 128 + (message.data1() & 0x7F);
        noteOffs_[static_cast<std::size_t>(index / 64)].fetch_or(bit(index % 64), std::memory_order_release);
    } else if (midi::isKind(message, midi::Status::ControlChange) && midi::isPedal(message.data1())) {
        const auto pedal = static_cast<Controller>(message.data1());
        const int index = pedal == Controller::Sustain ? 0 : pedal == Controller::Sostenuto ? 1 : 2;
        pedalsUp_.fetch_or(bit(channel * 3 + index), std::memory_order_release);
    } else if (isControl(message, Controller::AllSoundOff)) {
        channelEnds_.fetch_or(bit(channel), std::memory_order_release);
    } else if (isControl(message, Controller::ResetAllControllers)) {
        channelEnds_.fetch_or(bit(Channels + channel), std::memory_order_release);
    } else if (isControl(message, Controller::AllNotesOff)) {
        channelEnds_.fetch_or(bit(2 * Channels + channel), std::memory_order_release);
    } else {
        // Local control, omni off or on, mono or poly: the last of each kind.
        const auto mode = static_cast<std::uint16_t>(0x8000 | (message.data1() << 8) | (message.data2() & 0x7F));
        modes_[modeSlot(channel, message.data1())].store(mode, std::memory_order_release);
    }
    delivered(message);
    if (++asideCount_ == 0)
        asideCount_ = 1;
    aside_.store(asideCount_, std::memory_order_release);
}

void MessageRing::keepLevelAside(float level)
{
    level_.store((std::uint64_t{1} << 32) | std::bit_cast<std::uint32_t>(level), std::memory_order_release);
    if (++asideCount_ == 0)
        asideCount_ = 1;
    aside_.store(asideCount_, std::memory_order_release);
}

} // namespace synth
