// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

// The MIDI words the program speaks, named once: status kinds, the system and
// real-time bytes, the controllers it knows and the channel mode messages.
namespace midi {

// What a channel message is: the high half of its status byte, whose low half
// is the channel.
enum class Status : std::uint8_t {
    NoteOff = 0x80,
    NoteOn = 0x90,
    PolyPressure = 0xA0,
    ControlChange = 0xB0,
    ProgramChange = 0xC0,
    ChannelPressure = 0xD0,
    PitchBend = 0xE0,
};

// The system messages, common and real-time, by their whole status byte.
enum class System : std::uint8_t {
    Exclusive = 0xF0,
    TimeCodeQuarterFrame = 0xF1,
    SongPosition = 0xF2,
    SongSelect = 0xF3,
    TuneRequest = 0xF6,
    EndOfExclusive = 0xF7,
    Clock = 0xF8,
    Start = 0xFA,
    Continue = 0xFB,
    Stop = 0xFC,
    ActiveSensing = 0xFE,
    Reset = 0xFF,
};

// The controllers the program knows by name: the ones its MIDI input plays,
// and the channel mode messages from AllSoundOff on.
enum class Controller : std::uint8_t {
    Modulation = 1,
    DataEntry = 6,
    Volume = 7,
    Pan = 10,
    Expression = 11,
    DataEntryFine = 38,
    Sustain = 64,
    Sostenuto = 66,
    Soft = 67,
    ParameterFine = 100, // registered parameter number, low 7 bits
    ParameterCoarse = 101, // and high 7 bits
    AllSoundOff = 120,
    ResetAllControllers = 121,
    LocalControl = 122,
    AllNotesOff = 123,
    OmniOff = 124,
    OmniOn = 125,
    MonoOn = 126,
    PolyOn = 127,
};

// Bytes from here up are status bytes; below, data bytes.
inline constexpr std::uint8_t FirstStatusByte = 0x80;
// The channel mode messages are the controllers from this one up.
inline constexpr Controller FirstChannelMode = Controller::AllSoundOff;

constexpr std::uint8_t byteOf(Controller controller)
{
    return static_cast<std::uint8_t>(controller);
}

constexpr std::uint8_t byteOf(System message)
{
    return static_cast<std::uint8_t>(message);
}

// The status byte of a channel message of that kind on a channel, 0 to 15.
constexpr std::uint8_t statusByte(Status kind, int channel = 0)
{
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | (channel & 0x0F));
}

constexpr bool isDataByte(std::uint8_t byte)
{
    return byte < FirstStatusByte;
}

// A status byte of a channel message (not a data byte, not a system message).
constexpr bool isChannelStatus(std::uint8_t byte)
{
    return byte >= FirstStatusByte && byte < byteOf(System::Exclusive);
}

// Real-time messages may stand anywhere, even between a message's data bytes.
constexpr bool isRealTime(std::uint8_t byte)
{
    return byte >= byteOf(System::Clock);
}

// The kind of a channel status byte.
constexpr Status kindOf(std::uint8_t status)
{
    return static_cast<Status>(status & 0xF0);
}

constexpr int channelOf(std::uint8_t status)
{
    return status & 0x0F;
}

// A pedal: a controller that a player holds down, whose release must never
// be lost.
constexpr bool isPedal(std::uint8_t controller)
{
    return controller == byteOf(Controller::Sustain) || controller == byteOf(Controller::Sostenuto)
        || controller == byteOf(Controller::Soft);
}

// A switch controller (a pedal) is down from the middle of its range up.
constexpr bool isDown(std::uint8_t value)
{
    return value >= 64;
}

} // namespace midi
