// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/keptprograms.h"

#include <algorithm>

namespace synth {

std::vector<KeptPrograms::VoiceId> KeptPrograms::leave(int channel, std::vector<VoiceId> sounding)
{
    if (channel < 0 || channel >= Channels)
        return {};
    // ownNotes() needs ascending input, and the sorted list is stored below to be the other side
    // of the next comparison on this channel.
    std::sort(sounding.begin(), sounding.end());
    // Worked out before chosenAmid_ is overwritten: compared with itself, the new list would leave
    // no notes.
    std::vector<VoiceId> own = ownNotes(channel, sounding);
    chosenAmid_[static_cast<std::size_t>(channel)] = std::move(sounding);
    return own;
}

std::vector<KeptPrograms::VoiceId> KeptPrograms::ownNotes(int channel, const std::vector<VoiceId>& sounding) const
{
    if (channel < 0 || channel >= Channels)
        return {};
    const auto& before = chosenAmid_[static_cast<std::size_t>(channel)];
    std::vector<VoiceId> own;
    // Both lists are ascending, as std::set_difference requires. With sounding {3, 5, 9} and
    // before {3, 4} the answer is {5, 9}: 3 belongs to an earlier program, and 4 has ended since
    // and plays no part.
    std::set_difference(sounding.begin(), sounding.end(), before.begin(), before.end(), std::back_inserter(own));
    return own;
}

bool KeptPrograms::kept(const Program& program) const
{
    return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.program == program; });
}

void KeptPrograms::keep(const Program& program, const std::vector<VoiceId>& voices)
{
    // An entry without voices would wait for nothing: anyEnded() would report it and the next
    // release() hand it back.
    if (voices.empty())
        return;
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.program == program; });
    if (it == kept_.end()) {
        kept_.push_back({program, voices});
        return;
    }
    // Voices already listed are skipped, so each is waited for once.
    for (const VoiceId voice : voices)
        if (std::find(it->voices.begin(), it->voices.end(), voice) == it->voices.end())
            it->voices.push_back(voice);
}

std::vector<KeptPrograms::Program> KeptPrograms::releaseAll()
{
    std::vector<Program> released;
    for (const auto& k : kept_)
        released.push_back(k.program);
    kept_.clear();
    return released;
}

} // namespace synth
