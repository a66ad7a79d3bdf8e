// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace midi {

// A note that came in on the MIDI input, to be played on channel 1.
struct NoteEvent {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    bool on = false;

    // The whole message for SendShortMessage: note-on or note-off on channel 1.
    std::uint32_t packed() const
    {
        return (on ? 0x90u : 0x80u) | std::uint32_t{note} << 8 | std::uint32_t{velocity} << 16;
    }
    bool operator==(const NoteEvent&) const = default;
};

// The release velocity of a note-off that came as a note-on with velocity 0,
// which MIDI takes for a note-off with this velocity.
inline constexpr std::uint8_t DefaultReleaseVelocity = 0x40;

// Reads the bytes that come in on a MIDI input and keeps the note-ons and
// note-offs of every channel; everything else is read past and dropped.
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
    // One byte of the stream: a note when the byte completes one.
    std::optional<NoteEvent> read(std::uint8_t byte);
    // The end of a packet.
    void endPacket() { count_ = 0; }

    // One whole packet: played is called with each note in it, in order.
    template<typename Played>
    void readPacket(std::span<const std::uint8_t> packet, Played&& played)
    {
        for (const std::uint8_t byte : packet)
            if (const auto note = read(byte))
                played(*note);
        endPacket();
    }

private:
    std::uint8_t status_ = 0; // the channel status in force, or 0 for none
    std::array<std::uint8_t, 2> data_{};
    std::uint8_t count_ = 0; // data bytes of the message so far
};

} // namespace midi
