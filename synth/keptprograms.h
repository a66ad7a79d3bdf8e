// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace synth {

// The instruments that program changes have left while their notes still
// sound, pinned until those notes have died away: else FluidSynth's sample
// cache would count their samples twice and never let them go. Plain
// bookkeeping on FluidSynth's voice ids, for the program loader to act on.
// See docs/architecture.md, "The synth's parts".
class KeptPrograms {
public:
    using VoiceId = unsigned int;
    struct Program {
        int soundFont = 0;
        int bank = 0;
        int number = 0;
        bool operator==(const Program&) const = default;
    };
    static constexpr int Channels = 16;

    // A program change on the channel leaves its program; sounding are the
    // voices that play now. Returns the notes the program played since it
    // was chosen that still sound: it is to be kept while any of them does.
    // From here on the channel's program is the one the change chooses.
    std::vector<VoiceId> leave(int channel, std::vector<VoiceId> sounding);
    // The same notes, without the change: for a change that waits until
    // they are pinned. sounding is in ascending order.
    std::vector<VoiceId> ownNotes(int channel, const std::vector<VoiceId>& sounding) const;

    bool kept(const Program& program) const;
    // The program, pinned, is kept until the voices have died away; a
    // program kept already waits for these voices too.
    void keep(const Program& program, const std::vector<VoiceId>& voices);

    // Forgets every voice that playing (which tells whether a voice still
    // plays) says has ended, and returns the programs that no longer have
    // one, which are no longer kept.
    template<typename Playing>
    std::vector<Program> release(Playing playing)
    {
        std::vector<Program> released;
        for (auto it = kept_.begin(); it != kept_.end();) {
            std::erase_if(it->voices, [&](VoiceId voice) { return !playing(voice); });
            if (it->voices.empty()) {
                released.push_back(it->program);
                it = kept_.erase(it);
            } else {
                ++it;
            }
        }
        return released;
    }
    // Whether any program kept has no voice left that playing says plays:
    // the look before release(), which changes nothing.
    template<typename Playing>
    bool anyEnded(Playing playing) const
    {
        return std::any_of(kept_.begin(), kept_.end(),
                           [&](const Kept& k) { return std::none_of(k.voices.begin(), k.voices.end(), playing); });
    }
    // Every program kept, which are no longer (the synth goes).
    std::vector<Program> releaseAll();

    bool empty() const { return kept_.empty(); }

private:
    struct Kept {
        Program program;
        std::vector<VoiceId> voices;
    };
    std::vector<Kept> kept_;
    // The voices that played when each channel's program was chosen: the
    // earlier programs' notes, not its own.
    std::array<std::vector<VoiceId>, Channels> chosenAmid_{};
};

} // namespace synth
