// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/typing.h"

#include "midi/register.h"

#include <algorithm>

namespace keyboard {

namespace {

// Answers a pointer into the table itself, or null when nothing matches, so keys must outlive the
// result; the constexpr tables passed here last for the whole program.
template<typename Keys, typename Match>
auto findKey(const Keys& keys, Match match)
{
    const auto key = std::find_if(keys.begin(), keys.end(), match);
    return key == keys.end() ? nullptr : &*key;
}

const TypingKey* playingKey(int keycode)
{
    return findKey(TypingKeys, [keycode](const TypingKey& k) { return k.keycode == keycode; });
}

const OctaveKey* octaveKey(int keycode)
{
    return findKey(OctaveKeys, [keycode](const OctaveKey& k) { return k.keycode == keycode; });
}

} // namespace

bool isTypingKey(int keycode)
{
    return playingKey(keycode) != nullptr || octaveKey(keycode) != nullptr;
}

// The match is exact, so 'A' gives 38 but 'a' gives 0, which no table entry uses as a keycode.
int keycodeOfUsLabel(char label)
{
    if (const auto* key = findKey(TypingKeys, [label](const TypingKey& k) { return k.usLabel == label; }))
        return key->keycode;
    if (const auto* key = findKey(OctaveKeys, [label](const OctaveKey& k) { return k.usLabel == label; }))
        return key->keycode;
    return 0;
}

std::optional<int> typedNote(TypingState& state, int keycode)
{
    if (const OctaveKey* octave = octaveKey(keycode)) {
        // Steps of 12 from 60 land exactly on both limits, so the clamp keeps the base on a C: at
        // 72, X leaves it at 72.
        state.base = std::clamp(state.base + octave->step, LowestTypingBase, HighestTypingBase);
        return std::nullopt;
    }
    const TypingKey* key = playingKey(keycode);
    if (!key)
        return std::nullopt;
    // Clamping the base does not bound the note: at base 72 the last home row key, offset 17,
    // gives 89, hence the range check.
    const int note = state.base + key->offset;
    if (note < midi::FirstNote || note > midi::LastNote)
        return std::nullopt;
    return note;
}

} // namespace keyboard
