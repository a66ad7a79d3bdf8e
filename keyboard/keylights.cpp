// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "keyboard/keylights.h"

#include "midi/register.h"

namespace keyboard {

namespace {

bool hasKey(int note)
{
    return note >= midi::FirstNote && note <= midi::LastNote;
}

KeyLights::Keys only(int note)
{
    KeyLights::Keys keys;
    keys.set(static_cast<std::size_t>(note));
    return keys;
}

// A note-on handed to the synth goes in at the start of a block: the block
// being rendered when it came may have begun before, so only the block after
// that one is sure to hold it.
constexpr std::uint64_t BlocksUntilHeard = 2;

} // namespace

KeyLights::Keys KeyLights::noteOn(int note, Clock::time_point now, std::optional<std::uint64_t> blocks)
{
    if (!hasKey(note))
        return {};
    const auto n = static_cast<std::size_t>(note);
    lights_[n] = {now, blocks};
    unreleased_.set(n);
    held_.reset(n);
    if (lit_.test(n))
        return {};
    lit_.set(n);
    return only(note);
}

KeyLights::Keys KeyLights::noteOff(int note)
{
    if (!hasKey(note))
        return {};
    const auto n = static_cast<std::size_t>(note);
    unreleased_.reset(n);
    if (!lit_.test(n))
        return {};
    if (sustain_ || (sostenuto_ && sostenutoKeys_.test(n))) {
        held_.set(n);
        return {};
    }
    lit_.reset(n);
    return only(note);
}

KeyLights::Keys KeyLights::sustain(bool down)
{
    sustain_ = down;
    if (down)
        return {};
    return darken(sostenuto_ ? held_ & ~sostenutoKeys_ : held_);
}

KeyLights::Keys KeyLights::sostenuto(bool down)
{
    if (down == sostenuto_)
        return {};
    sostenuto_ = down;
    if (down) {
        sostenutoKeys_ = unreleased_;
        return {};
    }
    const Keys released = sustain_ ? Keys() : held_ & sostenutoKeys_;
    sostenutoKeys_.reset();
    return darken(released);
}

KeyLights::Keys KeyLights::allNotesOff()
{
    Keys changed;
    for (int note = midi::FirstNote; note <= midi::LastNote; ++note)
        changed |= noteOff(note);
    return changed;
}

KeyLights::Keys KeyLights::allSoundOff()
{
    unreleased_.reset();
    return darken(lit_);
}

KeyLights::Keys KeyLights::darken(const Keys& keys)
{
    const Keys changed = keys & lit_;
    lit_ &= ~changed;
    held_ &= ~keys;
    return changed;
}

KeyLights::Keys KeyLights::update(Clock::time_point now, const std::optional<Voices>& voices)
{
    Keys changed;
    for (int note = midi::FirstNote; note <= midi::LastNote; ++note) {
        const auto n = static_cast<std::size_t>(note);
        if (!lit_.test(n))
            continue;
        const Light& light = lights_[n];
        bool ended = false;
        if (light.blocks && voices) {
            // Until the synth has rendered the note-on, its voices say nothing
            // of this note yet.
            ended = voices->blocks >= *light.blocks + BlocksUntilHeard && !voices->sounding.test(n);
        } else {
            ended = now - light.at >= UnheardLight;
        }
        if (ended) {
            lit_.reset(n);
            held_.reset(n);
            changed.set(n);
        }
    }
    return changed;
}

} // namespace keyboard
