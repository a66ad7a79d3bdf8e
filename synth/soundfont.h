// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace synth {

// The folders where a desktop keeps its soundfonts, from the XDG data
// directories (or /usr/local/share and /usr/share when that is unset).
std::vector<std::filesystem::path> soundFontFolders(const char* xdgDataDirs);

// The General MIDI soundfont to load: a well-known GM font by name, in order
// of preference, else the first .sf2 or .sf3 file in the folders. Empty when
// there is none.
std::filesystem::path findSoundFont(const std::vector<std::filesystem::path>& folders);

} // namespace synth
