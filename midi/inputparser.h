// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "midi/shortmessage.h"
#include "tempo/clockfollower.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace midi {

// The release velocity of a note-off that came as a note-on with velocity 0,
// which MIDI takes for a note-off with this velocity.
inline constexpr std::uint8_t DefaultReleaseVelocity = 0x40;

// The controllers the input plays: the pedals, the wheels and levels, the
// registered-parameter messages (so that a controller can set the bend range)
// and the channel-mode messages that end notes or reset the controllers.
inline constexpr std::array<Controller, 14> PlayedControllers = {
    Controller::Modulation,
    Controller::DataEntry,
    Controller::Volume,
    Controller::Pan,
    Controller::Expression,
    Controller::DataEntryFine,
    Controller::Sustain,
    Controller::Sostenuto,
    Controller::Soft,
    Controller::ParameterFine,
    Controller::ParameterCoarse,
    Controller::AllSoundOff,
    Controller::ResetAllControllers,
    Controller::AllNotesOff,
};

// The clock message a real-time byte is, if it is one: tick, Start, Continue
// or Stop. Song Position Pointer is a common message, and not one of them.
constexpr std::optional<tempo::ClockMessage> clockMessageOf(std::uint8_t byte)
{
    switch (byte) {
    case byteOf(System::Clock):
        return tempo::ClockMessage::Tick;
    case byteOf(System::Start):
        return tempo::ClockMessage::Start;
    case byteOf(System::Continue):
        return tempo::ClockMessage::Continue;
    case byteOf(System::Stop):
        return tempo::ClockMessage::Stop;
    default:
        return std::nullopt;
    }
}

// Reads the bytes of a MIDI input, packet by packet, and keeps what the input
// plays, from any channel, as whole messages on channel 1, and the clock's
// real-time messages; everything else is read past and dropped. Running status lasts across packets, a message cut
// short by its packet's end is dropped.
// See docs/architecture.md, "The MIDI input".
class InputParser {
public:
    // One byte of the stream: a message to play when the byte completes one.
    std::optional<MidiBytes> read(std::uint8_t byte);
    // The end of a packet.
    void endPacket() { count_ = 0; }

    // One whole packet: played is called with each message in it, in order.
    template<typename Played>
    void readPacket(std::span<const std::uint8_t> packet, Played&& played)
    {
        readPacket(packet, std::forward<Played>(played), [](tempo::ClockMessage) {});
    }
    // And clocked is called with each clock message, where it stands among
    // them: a real-time byte may stand anywhere, even inside a message.
    template<typename Played, typename Clocked>
    void readPacket(std::span<const std::uint8_t> packet, Played&& played, Clocked&& clocked)
    {
        for (const std::uint8_t byte : packet) {
            if (const auto clock = clockMessageOf(byte))
                clocked(*clock);
            else if (const auto message = read(byte))
                played(*message);
        }
        endPacket();
    }

private:
    std::uint8_t status_ = 0; // the channel status in force, or 0 for none
    std::array<std::uint8_t, 2> data_{};
    std::uint8_t count_ = 0; // data bytes of the message so far
};

} // namespace midi
