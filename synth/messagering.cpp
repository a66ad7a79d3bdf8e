// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/messagering.h"

#include <bit>

namespace synth {

using midi::Controller;
using midi::isControl;
using midi::isNoteOff;
using midi::isNoteOn;

namespace {

// The channel counts from 0, as it is used directly as an index.
int channelOf(const midi::MidiBytes& message)
{
    return midi::channelOf(message.status());
}

bool isReset(const midi::MidiBytes& message)
{
    return message.status() == midi::byteOf(midi::System::Reset);
}

// Clears the lowest bit of bits within mask; answers its index, or -1 when
// none is set. Only the reader clears, so the bit found is still there.
int takeBit(std::atomic<std::uint64_t>& bits, std::uint64_t mask)
{
    const std::uint64_t found = bits.load(std::memory_order_acquire) & mask;
    if (found == 0)
        return -1;
    const int bit = std::countr_zero(found);
    // Clears just this bit in one atomic step: bits that the writer sets after the load above
    // survive for a later call.
    bits.fetch_and(~(std::uint64_t{1} << bit), std::memory_order_acq_rel);
    return bit;
}

SynthCommand control(int channel, std::uint8_t controller, std::uint8_t value)
{
    return SynthCommand::play(
        midi::makeMessage(midi::statusByte(midi::Status::ControlChange, channel), controller, value));
}

// Lies above the 32 bits of a float. In level_ it tells a kept level of 0.0, whose own bits are
// all zero, from no level; in a packed word it tells a level from a message.
constexpr std::uint64_t LevelBit = std::uint64_t{1} << 32;

} // namespace

bool MessageRing::redundant(const midi::MidiBytes& message) const
{
    return isNoteOff(message) && !sounding_[static_cast<std::size_t>(channelOf(message))].test(message.data1() & 0x7F);
}

// Keeps sounding_ as it will be once the reader has taken everything accepted so far. push() calls
// it for a queued message and keepAside() for one kept aside, but not for a dropped one: the
// note-off of a dropped note-on is then redundant, unless that note was sounding already.
void MessageRing::delivered(const midi::MidiBytes& message)
{
    auto& channel = sounding_[static_cast<std::size_t>(channelOf(message))];
    if (isNoteOn(message)) {
        channel.set(message.data1() & 0x7F);
    } else if (isNoteOff(message)) {
        channel.reset(message.data1() & 0x7F);
    } else if (isReset(message)) {
        // A reset is meant for the whole device, so the notes of all channels are forgotten, not
        // just those of one.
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
    // Asked first, so that a note-off with no note to end takes no place in the ring and sets
    // nothing aside.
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
    // While something is kept aside nothing enters the ring. Otherwise a new note-on could be
    // queued while an older note-off of the same note waits aside, and their order would be lost.
    // Ends join what is aside; the rest is dropped and counted.
    if (aside_.load(std::memory_order_acquire) != 0) {
        if (ends)
            return keep();
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return Pushed::Dropped;
    }
    // A level does not take the reserve: it is kept aside instead.
    if (ring_.put(pack(command), isMessage && ends)) {
        if (isMessage)
            delivered(command.message);
        return Pushed::Queued;
    }
    if (ends)
        return keep();
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return Pushed::Dropped;
}

// Three slots for each channel: local control, omni off or on, mono or poly. For channel 2, mono
// on (126) gives 2 * 3 + 2 = 8. Within a slot the newer message replaces the older.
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
        // One bit for each note of each channel, in words of 64. Note 60 on channel 2 is index 2 *
        // 128 + 60 = 316, which is bit 60 of word 4. A repeated note-off sets the same bit again.
        const int index = channel * 128 + (message.data1() & 0x7F);
        noteOffs_[static_cast<std::size_t>(index / 64)].fetch_or(bit(index % 64), std::memory_order_release);
    } else if (midi::isKind(message, midi::Status::ControlChange) && midi::isPedal(message.data1())) {
        const auto pedal = static_cast<Controller>(message.data1());
        // The value is not stored: takeAside() always sends the pedal with value 0. This numbering
        // has to match the order of Pedals there.
        const int index = pedal == Controller::Sustain ? 0 : pedal == Controller::Sostenuto ? 1 : 2;
        pedalsUp_.fetch_or(bit(channel * 3 + index), std::memory_order_release);
    } else if (isControl(message, Controller::AllSoundOff)) {
        // channelEnds_ holds three groups of 16 bits, one bit for each channel: all sound off
        // lowest, then reset all controllers, then all notes off.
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
    // Comes after the bits are stored: its release store lets a thread that sees the new count
    // with acquire see them too.
    markAside();
}

void MessageRing::keepLevelAside(float level)
{
    // Overwrites a level not yet taken, so only the latest is sent.
    level_.store(LevelBit | std::bit_cast<std::uint32_t>(level), std::memory_order_release);
    markAside();
}

void MessageRing::markAside()
{
    // push() reads 0 as nothing kept aside, so a count that wraps around goes on at 1.
    if (++asideCount_ == 0)
        asideCount_ = 1;
    aside_.store(asideCount_, std::memory_order_release);
}

// Hands over one command a call, in a fixed order rather than the order of arrival, and nothing
// once all is taken. It leaves aside_ as it is.
std::optional<SynthCommand> MessageRing::takeAside()
{
    for (std::size_t slot = 0; slot < modes_.size(); ++slot) {
        if (modes_[slot].load(std::memory_order_relaxed) == 0)
            continue;
        // Takes and empties in one step: a mode stored since the look above is either the one
        // taken here or stays for a later call.
        const std::uint16_t mode = modes_[slot].exchange(0, std::memory_order_acq_rel);
        return control(static_cast<int>(slot / 3), static_cast<std::uint8_t>((mode >> 8) & 0x7F),
                       static_cast<std::uint8_t>(mode & 0x7F));
    }
    constexpr std::uint64_t EachChannel = 0xFFFF;
    if (const int bit = takeBit(channelEnds_, EachChannel << Channels); bit >= 0)
        return control(bit - Channels, midi::byteOf(Controller::ResetAllControllers), 0);
    for (std::size_t word = 0; word < noteOffs_.size(); ++word) {
        if (const int bit = takeBit(noteOffs_[word], ~std::uint64_t{0}); bit >= 0) {
            // Undoes the index of keepAside(): word 4, bit 60 gives 316, so channel 2 and note 60.
            const auto index = static_cast<int>(word * 64) + bit;
            return SynthCommand::play(midi::makeMessage(midi::statusByte(midi::Status::NoteOff, index / 128),
                                                        static_cast<std::uint8_t>(index % 128), 0));
        }
    }
    constexpr std::array<Controller, 3> Pedals = {Controller::Sustain, Controller::Sostenuto, Controller::Soft};
    // Bit 7 is channel 2 (7 / 3) and the sostenuto pedal (7 % 3 = 1).
    if (const int bit = takeBit(pedalsUp_, ~std::uint64_t{0}); bit >= 0)
        return control(bit / 3, midi::byteOf(Pedals[static_cast<std::size_t>(bit % 3)]), 0);
    if (const int bit = takeBit(channelEnds_, EachChannel << (2 * Channels)); bit >= 0)
        return control(bit - 2 * Channels, midi::byteOf(Controller::AllNotesOff), 0);
    if (const int bit = takeBit(channelEnds_, EachChannel); bit >= 0)
        return control(bit, midi::byteOf(Controller::AllSoundOff), 0);
    if (const std::uint64_t level = level_.exchange(0, std::memory_order_acq_rel); level != 0)
        return SynthCommand::setLevel(std::bit_cast<float>(static_cast<std::uint32_t>(level & 0xFFFF'FFFFu)));
    return std::nullopt;
}

std::uint64_t MessageRing::pack(const SynthCommand& command)
{
    if (command.kind == SynthCommand::Kind::Level)
        return LevelBit | std::bit_cast<std::uint32_t>(command.level);
    const auto& bytes = command.message.bytes;
    // The first byte lies lowest and the size in bits 24 to 31, below LevelBit. The bytes 0x90,
    // 0x3C, 0x64 with size 3 become 0x03643C90.
    return std::uint64_t{bytes[0]} | std::uint64_t{bytes[1]} << 8 | std::uint64_t{bytes[2]} << 16
        | std::uint64_t{command.message.size} << 24;
}

SynthCommand MessageRing::unpack(std::uint64_t word)
{
    // Tested first, because the lower 32 bits are a float in one case and message bytes with their
    // size in the other.
    if ((word & LevelBit) != 0)
        return SynthCommand::setLevel(std::bit_cast<float>(static_cast<std::uint32_t>(word & 0xFFFF'FFFFu)));
    midi::MidiBytes message;
    message.bytes = {static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8 & 0xFF),
                     static_cast<std::uint8_t>(word >> 16 & 0xFF)};
    message.size = static_cast<std::uint8_t>(word >> 24 & 0xFF);
    return SynthCommand::play(message);
}

} // namespace synth
