// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <string_view>

namespace midi {

struct MidiState;

inline constexpr int InstrumentCount = 104;

// The instrument list in its order. Entry i is General MIDI program i up to
// entry 95; the last eight entries skip programs 96 to 119 and stand for 120
// to 127.
inline constexpr std::array<std::string_view, InstrumentCount> InstrumentNames = {
    "Acoustic grand piano",
    "Bright acoustic piano",
    "Electric grand piano",
    "Honky-tonk-piano",
    "Rhodes piano",
    "Chorused piano",
    "Harpsichord",
    "Clivinet",
    "Celesta",
    "Glockenspiel",
    "Music box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular bells",
    "Dulcimer",
    "Hammond organ",
    "Percussive organ",
    "Rock organ",
    "Church organ",
    "Reed organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Nylon guitar",
    "Steel guitar",
    "Jazz guitar",
    "Clean guitar",
    "Muted guitar",
    "Overdriven guitar",
    "Distortion guitar",
    "Guitar harmonics",
    "Acoustic base",
    "Elec finger base",
    "Elec pick base",
    "Fretless base",
    "Slap base 1",
    "Slap bass 2",
    "Synth bass 1",
    "Synth bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo strings",
    "Pizzicato strings",
    "Orchestral harp",
    "Timpani",
    "String ensemble 1",
    "String ensemble 2",
    "Synth strings 1",
    "Synth strings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth voice",
    "Orchestra hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted trumpet",
    "French horn",
    "Brass section",
    "Synth brass 1",
    "Synth brass 2",
    "Soprano sax",
    "Alto sax",
    "Tenor sax",
    "Baritone sax",
    "Oboe",
    "English horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan flute",
    "Bottle blow",
    "Shakuhachi",
    "Whistle",
    "Oracina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (brass)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "Guitar fret noise",
    "Breath noise",
    "Seashore",
    "Bird tweet",
    "Telephone ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

// The program of a list entry, or -1 for an index outside the list.
constexpr int programForEntry(int index)
{
    if (index < 0 || index >= InstrumentCount)
        return -1;
    return index > 95 ? index + 24 : index;
}

// Picks the instrument of list entry index for everything played after it.
void ComboBoxPatchChange(MidiState& state, int index);
// The loudness slider: the velocity of every later note-on, 0 to 100.
void TrackBarLoudnessChange(MidiState& state, int position);
// Stops every note of the keyboard's range.
void ButtonQuietClick(MidiState& state);

} // namespace midi
