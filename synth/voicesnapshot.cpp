// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/voicesnapshot.h"

#include <fluidsynth.h>

namespace synth {

void VoiceSnapshot::reserve(int polyphony)
{
    list_.assign(static_cast<std::size_t>(polyphony < 1 ? 1 : polyphony) + 1, nullptr);
}

void VoiceSnapshot::take(fluid_synth_t* synth)
{
    std::array<std::uint64_t, 2> words{};
    if (!list_.empty()) {
        fluid_synth_get_voicelist(synth, list_.data(), static_cast<int>(list_.size()) - 1, -1);
        for (const fluid_voice_t* voice : list_) {
            if (!voice)
                break;
            const int key = fluid_voice_get_key(voice);
            if (fluid_voice_get_channel(voice) == 0 && key >= 0 && key < 128)
                words[static_cast<std::size_t>(key / 64)] |= std::uint64_t{1} << (key % 64);
        }
    }
    publish(words);
}

void VoiceSnapshot::rest()
{
    publish({});
}

void VoiceSnapshot::publish(const std::array<std::uint64_t, 2>& words)
{
    words_[0].store(words[0], std::memory_order_relaxed);
    words_[1].store(words[1], std::memory_order_relaxed);
    blocks_.fetch_add(1, std::memory_order_release);
}

ChannelVoices VoiceSnapshot::read() const
{
    ChannelVoices voices;
    voices.blocks = blocks_.load(std::memory_order_acquire);
    voices.sounding = std::bitset<128>(words_[1].load(std::memory_order_relaxed)) << 64
        | std::bitset<128>(words_[0].load(std::memory_order_relaxed));
    return voices;
}

} // namespace synth
