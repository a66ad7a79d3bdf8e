// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace synth {

// The folders where a desktop keeps its soundfonts, from the XDG data
// directories (or /usr/local/share and /usr/share when that is unset): on
// Debian, /usr/share/sounds/sf2 and /usr/share/sounds/sf3.
std::vector<std::filesystem::path> soundFontFolders(const char* xdgDataDirs);

// Whether the file is one of the General MIDI soundfonts that Debian's
// packages install, by its name: default-GM.sf2 (or .sf3), the alternative
// that every provider of sf2-soundfont-gm and sf3-soundfont-gm sets
// (fluid-soundfont-gm, timgm6mb-soundfont, the MuseScore fonts), and those
// packages' own files.
bool isGeneralMidiSoundFont(const std::filesystem::path& font);

// The General MIDI soundfont to load: a known GM font by name, in order of
// preference, else the first .sf2 or .sf3 file in the folders. Empty when
// there is none.
std::filesystem::path findSoundFont(const std::vector<std::filesystem::path>& folders);

// What the program says of a soundfont found that is not a known GM one: its
// instruments may not be the ones the instrument list names, and one it lacks
// plays another instrument, or nothing.
std::string otherSoundFontNotice(const std::filesystem::path& font);

} // namespace synth
