// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "recording/midifile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string_view>

namespace recording {

namespace {

// A file's meta events: the byte that is System Reset on the line starts one
// in a track, followed by its type.
constexpr std::uint8_t MetaEvent = 0xFF;
constexpr std::uint8_t TrackNameMeta = 0x03;
constexpr std::uint8_t TempoMeta = 0x51;
constexpr std::uint8_t EndOfTrackMeta = 0x2F;
// Every byte of a variable-length quantity but its last has this bit set.
constexpr std::uint8_t MoreBytesFollow = 0x80;

midi::MidiBytes noteOff(std::uint8_t channelStatus, std::uint8_t note, std::uint8_t velocity = 0)
{
    return midi::makeMessage(midi::statusByte(midi::Status::NoteOff, midi::channelOf(channelStatus)), note, velocity);
}

// A channel message with all the data bytes its status takes, each of seven
// bits: anything else would make a file that no reader can follow.
bool wholeChannelMessage(const midi::MidiBytes& m)
{
    if (!midi::isChannelStatus(m.status()) || m.size != 1 + midi::dataBytesFor(m.status()))
        return false;
    return std::all_of(m.bytes.begin() + 1, m.bytes.begin() + m.size, midi::isDataByte);
}

std::string hexText(const midi::MidiBytes& m)
{
    std::string text;
    // A message that failed wholeChannelMessage can end up here, so its size is capped at the
    // array before it serves as an index.
    for (std::size_t i = 0; i < std::min<std::size_t>(m.size, m.bytes.size()); ++i) {
        std::array<char, 4> byte{};
        std::snprintf(byte.data(), byte.size(), i ? " %02X" : "%02X", m.bytes[i]);
        text += byte.data();
    }
    return text;
}

void appendBigEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size)
{
    // Shifts run from the top byte down: a size of 2 and the value 480 give 01 E0.
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift & 0xFF));
}

void appendText(std::vector<std::uint8_t>& bytes, std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// The delta time from the previous event, or a line in problem when the file
// cannot say it.
bool appendDelta(std::vector<std::uint8_t>& track, std::int64_t from, std::int64_t to, std::string& problem)
{
    // With events in order only the first can fail this, as from starts at 0 and later ticks are
    // no smaller.
    if (to < 0) {
        problem = "an event of the run lies at tick " + std::to_string(to) + ", before its start";
        return false;
    }
    if (!appendVariableLength(track, to - from)) {
        problem = "the run is too long for a MIDI file: " + std::to_string(to - from)
            + " ticks lie between two of its events, and a file holds at most " + std::to_string(MaxVariableLength);
        return false;
    }
    return true;
}

} // namespace

std::vector<TimedMessage> fileEvents(const Take& take)
{
    std::vector<TimedMessage> sent = take.sent;
    std::stable_sort(sent.begin(), sent.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });

    std::array<bool, 128> sounding{};
    std::vector<TimedMessage> events;
    events.reserve(sent.size() + sounding.size());
    for (const auto& [tick, message] : sent) {
        const std::uint8_t note = message.data1() & 0x7F;
        if (midi::isNoteOn(message)) {
            if (sounding[note])
                events.push_back({tick, noteOff(message.status(), note)});
            sounding[note] = true;
            events.push_back({tick, message});
        } else if (midi::isNoteOff(message)) {
            if (!sounding[note])
                continue;
            sounding[note] = false;
            const bool isOff = midi::isKind(message, midi::Status::NoteOff);
            events.push_back({tick, noteOff(message.status(), note, isOff ? message.data2() : 0)});
        } else {
            events.push_back({tick, message});
        }
    }
    const std::int64_t end = std::max(take.endTick, events.empty() ? 0 : events.back().tick);
    for (std::size_t note = 0; note < sounding.size(); ++note)
        if (sounding[note])
            events.push_back({end, noteOff(0, static_cast<std::uint8_t>(note))});
    return events;
}

bool appendVariableLength(std::vector<std::uint8_t>& bytes, std::int64_t value)
{
    if (value < 0 || value > MaxVariableLength)
        return false;
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        bytes.push_back(static_cast<std::uint8_t>(MoreBytesFollow | (value >> shift & 0x7F)));
    bytes.push_back(static_cast<std::uint8_t>(value & 0x7F));
    return true;
}

std::optional<std::vector<std::uint8_t>> midiFileBytes(const Take& take, std::string& problem)
{
    // The track as the program has always written it, so that a run saves to
    // the same bytes: its name and tempo at tick 0, then every event with its
    // own status byte (no running status), then its end.
    constexpr std::string_view name = TrackName;
    static_assert(name.size() < MoreBytesFollow, "the name's length is a variable-length quantity of one byte");
    const auto events = fileEvents(take);
    std::vector<std::uint8_t> track;
    // At most four bytes of delta and three of message for each event.
    track.reserve(32 + name.size() + 7 * events.size());
    track.insert(track.end(), {0x00, MetaEvent, TrackNameMeta, static_cast<std::uint8_t>(name.size())});
    appendText(track, name);
    track.insert(track.end(), {0x00, MetaEvent, TempoMeta, 0x03});
    appendBigEndian(track, MicrosecondsPerQuarterNote, 3);

    std::int64_t last = 0;
    for (const auto& [tick, message] : events) {
        if (!wholeChannelMessage(message)) {
            problem = "the run holds something that is not a MIDI channel message: " + hexText(message);
            return std::nullopt;
        }
        if (!appendDelta(track, last, tick, problem))
            return std::nullopt;
        track.insert(track.end(), message.bytes.begin(), message.bytes.begin() + message.size);
        last = tick;
    }
    const std::int64_t end = std::max(take.endTick, last);
    if (!appendDelta(track, last, end, problem))
        return std::nullopt;
    track.insert(track.end(), {MetaEvent, EndOfTrackMeta, 0x00});
    if (track.size() > std::numeric_limits<std::uint32_t>::max()) {
        problem = "the run holds more events than a MIDI file can: its track would be " + std::to_string(track.size())
            + " bytes long";
        return std::nullopt;
    }

    // Format 0, one track, the ticks to the quarter note.
    std::vector<std::uint8_t> file;
    file.reserve(22 + track.size());
    appendText(file, "MThd");
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2);
    appendBigEndian(file, 1, 2);
    appendBigEndian(file, TicksPerQuarterNote, 2);
    appendText(file, "MTrk");
    appendBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

} // namespace recording
