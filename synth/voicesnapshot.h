// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <vector>

struct _fluid_synth_t;
struct _fluid_voice_t;

namespace synth {

// What the synth tells of its voices on channel 1 after each block, for the
// keys that show what sounds: how many blocks it has told of, and the notes
// that still had a voice, in their release too, after the last of them.
struct ChannelVoices {
    std::uint64_t blocks = 0;
    std::bitset<128> sounding;
};

// The voices after a block, taken by the thread that rendered it (with the
// turn, since it lists the synth's voices) and read by any thread: channel
// 1's notes for the key lights, and the ids of every voice for the program
// thread, which lets a pinned instrument go once none of its notes is among
// them. One writer publishes under a sequence count (a seqlock): odd while
// it writes, so a reader that sees the same even count before and after its
// copy has every word from one block.
class VoiceSnapshot {
public:
    using VoiceId = unsigned int;

    // Room for every voice the synth can play, before the first block, so
    // that taking a snapshot never allocates.
    void reserve(int polyphony);
    // After a block, with the turn.
    void take(_fluid_synth_t* synth);
    // After a block of rest, which has no voices.
    void rest();
    ChannelVoices read() const;
    // The ids of the voices that sounded after the last block told of, in
    // ascending order, into ids (which keeps its room from one call to the
    // next); returns how many blocks had been told of.
    std::uint64_t voices(std::vector<VoiceId>& ids) const;

private:
    // What take() listed (taken_) and the two words of channel 1's keys.
    void publish(std::uint64_t low, std::uint64_t high);
    // Waits until no block is being written; returns the sequence count.
    std::uint64_t beginRead() const;
    bool endRead(std::uint64_t begun) const;

    // The writer's own.
    std::vector<_fluid_voice_t*> list_;
    std::vector<VoiceId> taken_;

    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<std::uint64_t> low_{0}, high_{0};
    std::atomic<std::uint64_t> blocks_{0};
    std::vector<std::atomic<VoiceId>> ids_;
    std::atomic<std::size_t> count_{0};
};

} // namespace synth
