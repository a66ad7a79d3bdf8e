// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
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

// The voices of channel 1, taken after a block by the thread that rendered it
// (with the turn, since it lists the synth's voices) and read by any thread:
// the count is written last, so that a reader that sees a count sees voices
// at least as new.
class VoiceSnapshot {
public:
    // Room for every voice the synth can play, before the first block, so
    // that taking a snapshot never allocates.
    void reserve(int polyphony);
    // After a block, with the turn.
    void take(_fluid_synth_t* synth);
    // After a block of rest, which has no voices.
    void rest();
    ChannelVoices read() const;

private:
    void publish(const std::array<std::uint64_t, 2>& words);

    std::vector<_fluid_voice_t*> list_;
    std::array<std::atomic<std::uint64_t>, 2> words_{};
    std::atomic<std::uint64_t> blocks_{0};
};

} // namespace synth
