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
// goes dark again. A key lights on every note-on of its note; it goes dark on
// a note-off, or once the synth that plays it has no voice of the note left,
// or, where no synth tells of its voices, a short while after its note-on.
// While a pedal holds a note, its note-off leaves the key lit (the synth
// holds the note): the sustain pedal holds every note, the sostenuto pedal
// the notes whose note-off had not come when it went down. The key goes dark
// when the pedal that holds it rises, or once its sound has died away.
// Only the notes of the picture's keys light. Plain bookkeeping: whoever sees
// the messages feeds it, and whoever draws asks it.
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
