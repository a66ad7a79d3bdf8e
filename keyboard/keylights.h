// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>

namespace keyboard {

// Which keys of the picture are lit because their note sounds, and when each
// goes dark again (a note-off, the pedal that held it rising, the synth's
// last voice of it, or a short while where no synth tells). Plain
// bookkeeping: whoever sees the messages feeds it, whoever draws asks it.
// See docs/architecture.md, "The key lights".
class KeyLights {
public:
    using Clock = std::chrono::steady_clock;
    using Keys = std::bitset<128>;

    // How long a key stays lit where nothing tells when its sound ends.
    static constexpr std::chrono::milliseconds UnheardLight{300};

    // What a synth tells of its voices: how many blocks it has rendered, and
    // the notes that still had a voice after the last of them.
    struct Voices {
        std::uint64_t blocks = 0;
        Keys sounding;
    };

    // A note-on of note (velocity above 0) at now. blocks is the synth's
    // count of rendered blocks at that moment, or empty where no synth tells
    // of its voices. Answers the keys whose light changed.
    Keys noteOn(int note, Clock::time_point now, std::optional<std::uint64_t> blocks);
    // A note-off of note (or a note-on at velocity 0).
    Keys noteOff(int note);
    // The sustain and the sostenuto pedal going down or up.
    Keys sustain(bool down);
    Keys sostenuto(bool down);
    // All Notes Off ends every note as its note-off would; All Sound Off
    // silences everything, held or not.
    Keys allNotesOff();
    Keys allSoundOff();
    // Darkens the keys whose sound has ended by now, by what the synth tells
    // (empty where nothing does) or by the time since their note-on.
    Keys update(Clock::time_point now, const std::optional<Voices>& voices);

    const Keys& lit() const { return lit_; }
    bool anyLit() const { return lit_.any(); }

private:
    struct Light {
        Clock::time_point at;
        std::optional<std::uint64_t> blocks;
    };

    Keys darken(const Keys& keys);

    std::array<Light, 128> lights_{};
    Keys lit_;
    Keys unreleased_; // a note-on and no note-off since
    Keys held_; // lit after their note-off, held by a pedal
    Keys sostenutoKeys_; // the notes the sostenuto pedal took when it went down
    bool sustain_ = false;
    bool sostenuto_ = false;
};

} // namespace keyboard
