// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "shortmessage.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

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

// Reads the bytes that come in on a MIDI input and keeps, from every channel,
// what the input plays: note-ons and note-offs, the PlayedControllers, program
// changes of the instrument list's entries (0 to 103), pitch bend and channel
// pressure, each as the whole message on channel 1. Everything else (other
// controllers, programs the list cannot show, key pressure, system messages)
// is read past and dropped.
//
// The bytes come in packets: on the ALSA sequencer one complete message each,
// on JACK the raw bytes of one event, which a careless sender may fill with
// several messages, half of one, or none. Running status lasts from packet to
// packet, as it would on a cable (a sequencer may leave the status out); a
// message still short of its data bytes when its packet ends is dropped, so
// that the next packet cannot finish it with bytes that were never meant for
// it. Real-time bytes are skipped wherever they stand; System Exclusive and
// system common messages cancel the running status, so their data bytes, like
// any data byte without a status, are dropped.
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
        for (const std::uint8_t byte : packet)
            if (const auto message = read(byte))
                played(*message);
        endPacket();
    }

private:
    std::uint8_t status_ = 0; // the channel status in force, or 0 for none
    std::array<std::uint8_t, 2> data_{};
    std::uint8_t count_ = 0; // data bytes of the message so far
};

} // namespace midi
