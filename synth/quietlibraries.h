// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <glib.h>

namespace synth {

// The ALSA and JACK libraries print their own errors on standard error while
// the program looks for a sound device, a sequencer or a JACK server. The
// program says in one line of its own what it could not find, so they are
// silenced before any output is opened.
void quietAudioLibraries();

// FluidSynth reports every problem on standard error by itself. The program
// says in one line of its own what is missing, so the library keeps quiet.
void quietFluidSynth();

// FluidSynth hands a file that its own loader refuses to libinstpatch, which
// complains about a file that is no soundfont (empty, cut short, anything
// else) with GLib criticals on standard error. While a soundfont loads, GLib's
// messages without a domain of their own and libinstpatch's go nowhere; the
// program says in its own line that the soundfont cannot be read.
class QuietSoundFontLoaders {
public:
    QuietSoundFontLoaders();
    ~QuietSoundFontLoaders();
    QuietSoundFontLoaders(const QuietSoundFontLoaders&) = delete;
    QuietSoundFontLoaders& operator=(const QuietSoundFontLoaders&) = delete;

private:
    guint unnamed_;
    guint instPatch_;
};

} // namespace synth
