// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace servers {

// The servers the program plays and sends through, in the order the synth
// tries them for sound (the sequencer is the MIDI ports' only).
enum class Server : std::uint8_t { PipeWire, PulseAudio, Jack, Sequencer };
inline constexpr std::size_t ServerCount = 4;

// What a server's client library reads from the environment; getenv by
// default, a table in the tests.
using Environment = std::function<const char*(const char* name)>;
Environment processEnvironment();

// Where each server's socket (or device node) lies, as its client library
// finds it: PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR for
// PipeWire; PULSE_SERVER, PULSE_RUNTIME_PATH or XDG_RUNTIME_DIR for
// PulseAudio; JACK's in /dev/shm under JACK_DEFAULT_SERVER and the user's
// id; /dev/snd/seq for the sequencer. An empty path: no socket to watch (a
// server on the network), which is then only tried, not watched.
struct ServerPlaces {
    std::array<std::filesystem::path, ServerCount> paths;
    const std::filesystem::path& of(Server server) const { return paths[static_cast<std::size_t>(server)]; }
};
ServerPlaces serverPlaces(const Environment& environment, unsigned userId);
// The process's own: its environment and its user.
ServerPlaces serverPlaces();

// The name a server goes by in the program's lines.
const char* serverName(Server server);

} // namespace servers
