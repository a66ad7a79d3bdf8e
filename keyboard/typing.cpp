#include "typing.h"

#include "register.h"

#include <algorithm>

namespace keyboard {

namespace {

const TypingKey* find(int keycode)
{
    const auto key = std::find_if(TypingKeys.begin(), TypingKeys.end(),
                                  [keycode](const TypingKey& k) { return k.keycode == keycode; });
    return key == TypingKeys.end() ? nullptr : &*key;
}

} // namespace

bool isTypingKey(int keycode)
{
    return keycode == OctaveDownKeycode || keycode == OctaveUpKeycode || find(keycode) != nullptr;
}

std::optional<int> typedNote(TypingState& state, int keycode)
{
    if (keycode == OctaveDownKeycode || keycode == OctaveUpKeycode) {
        const int step = keycode == OctaveUpKeycode ? 12 : -12;
        state.base = std::clamp(state.base + step, LowestTypingBase, HighestTypingBase);
        return std::nullopt;
    }
    const TypingKey* key = find(keycode);
    if (!key)
        return std::nullopt;
    const int note = state.base + key->offset;
    if (note < midi::FirstNote || note > midi::LastNote)
        return std::nullopt;
    return note;
}

} // namespace keyboard
