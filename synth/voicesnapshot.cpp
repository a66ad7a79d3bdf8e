// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/voicesnapshot.h"

#include <fluidsynth.h>

#include <algorithm>
#include <thread>

namespace synth {

void VoiceSnapshot::reserve(int polyphony)
{
    const auto room = static_cast<std::size_t>(polyphony < 1 ? 1 : polyphony);
    list_.assign(room + 1, nullptr);
    taken_.reserve(room);
    ids_ = std::vector<std::atomic<VoiceId>>(room);
}

void VoiceSnapshot::take(fluid_synth_t* synth)
{
    std::uint64_t words[2] = {0, 0};
    taken_.clear();
    if (!list_.empty()) {
        fluid_synth_get_voicelist(synth, list_.data(), static_cast<int>(list_.size()) - 1, -1);
        for (const fluid_voice_t* voice : list_) {
            if (!voice || taken_.size() == ids_.size())
                break;
            taken_.push_back(fluid_voice_get_id(voice));
            const int key = fluid_voice_get_key(voice);
            if (fluid_voice_get_channel(voice) == 0 && key >= 0 && key < 128)
                words[key / 64] |= std::uint64_t{1} << (key % 64);
        }
        std::sort(taken_.begin(), taken_.end());
    }
    publish(words[0], words[1]);
}

void VoiceSnapshot::rest()
{
    taken_.clear();
    publish(0, 0);
}

void VoiceSnapshot::publish(std::uint64_t low, std::uint64_t high)
{
    const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Every word is stored with release, not after a fence: a reader that
    // sees any of them then sees the odd count before it. The same on x86,
    // and a fence is what ThreadSanitizer cannot follow.
    low_.store(low, std::memory_order_release);
    high_.store(high, std::memory_order_release);
    for (std::size_t i = 0; i < taken_.size(); ++i)
        ids_[i].store(taken_[i], std::memory_order_release);
    count_.store(taken_.size(), std::memory_order_release);
    blocks_.store(blocks_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}

std::uint64_t VoiceSnapshot::beginRead() const
{
    for (int look = 0;; ++look) {
        const std::uint64_t sequence = sequence_.load(std::memory_order_acquire);
        if (sequence % 2 == 0)
            return sequence;
        // The writer is a real-time thread in the middle of a few stores.
        if (look > 64)
            std::this_thread::yield();
    }
}

bool VoiceSnapshot::endRead(std::uint64_t begun) const
{
    // The words were loaded with acquire, so this load comes after them.
    return sequence_.load(std::memory_order_relaxed) == begun;
}

ChannelVoices VoiceSnapshot::read() const
{
    ChannelVoices voices;
    std::uint64_t low = 0, high = 0;
    for (;;) {
        const std::uint64_t begun = beginRead();
        voices.blocks = blocks_.load(std::memory_order_acquire);
        low = low_.load(std::memory_order_acquire);
        high = high_.load(std::memory_order_acquire);
        if (endRead(begun))
            break;
    }
    voices.sounding = std::bitset<128>(high) << 64 | std::bitset<128>(low);
    return voices;
}

std::uint64_t VoiceSnapshot::voices(std::vector<VoiceId>& ids) const
{
    for (;;) {
        const std::uint64_t begun = beginRead();
        const std::uint64_t blocks = blocks_.load(std::memory_order_acquire);
        const std::size_t count = std::min(count_.load(std::memory_order_acquire), ids_.size());
        ids.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            ids[i] = ids_[i].load(std::memory_order_acquire);
        if (endRead(begun))
            return blocks;
    }
}

} // namespace synth
