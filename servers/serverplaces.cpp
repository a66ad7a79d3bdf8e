// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "servers/serverplaces.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace servers {

namespace {

std::string_view value(const Environment& environment, const char* name)
{
    const char* found = environment(name);
    return found ? std::string_view(found) : std::string_view();
}

std::filesystem::path pipeWireSocket(const Environment& environment)
{
    // As libpipewire's native protocol: a remote named by its full path is
    // the only one tried; a plain name lies in the runtime folder.
    std::string_view remote = value(environment, "PIPEWIRE_REMOTE");
    if (remote.empty())
        remote = "pipewire-0";
    if (remote.front() == '/')
        return {remote};
    std::string_view folder = value(environment, "PIPEWIRE_RUNTIME_DIR");
    if (folder.empty())
        folder = value(environment, "XDG_RUNTIME_DIR");
    if (folder.empty())
        return {};
    return std::filesystem::path(folder) / remote;
}

std::filesystem::path pulseAudioSocket(const Environment& environment)
{
    // PULSE_SERVER may list several servers; the first on a local socket is
    // the one watched, and one on the network cannot be.
    std::string_view server = value(environment, "PULSE_SERVER");
    if (!server.empty()) {
        const std::size_t end = server.find_first_of(" \t");
        server = server.substr(0, end);
        if (server.starts_with("unix:"))
            server.remove_prefix(5);
        if (!server.empty() && server.front() == '/')
            return {server};
        return {};
    }
    const std::string_view runtime = value(environment, "PULSE_RUNTIME_PATH");
    if (!runtime.empty())
        return std::filesystem::path(runtime) / "native";
    const std::string_view folder = value(environment, "XDG_RUNTIME_DIR");
    if (folder.empty())
        return {};
    return std::filesystem::path(folder) / "pulse" / "native";
}

std::filesystem::path jackSocket(const Environment& environment, unsigned userId)
{
    // JACK 2's server socket: /dev/shm/jack_<server>_<uid>_0.
    std::string_view server = value(environment, "JACK_DEFAULT_SERVER");
    if (server.empty())
        server = "default";
    return std::filesystem::path("/dev/shm") / ("jack_" + std::string(server) + "_" + std::to_string(userId) + "_0");
}

} // namespace

Environment processEnvironment()
{
    return [](const char* name) {
        return std::getenv(name);
    };
}

ServerPlaces serverPlaces(const Environment& environment, unsigned userId)
{
    ServerPlaces places;
    places.paths[static_cast<std::size_t>(Server::PipeWire)] = pipeWireSocket(environment);
    places.paths[static_cast<std::size_t>(Server::PulseAudio)] = pulseAudioSocket(environment);
    places.paths[static_cast<std::size_t>(Server::Jack)] = jackSocket(environment, userId);
    places.paths[static_cast<std::size_t>(Server::Sequencer)] = "/dev/snd/seq";
    return places;
}

ServerPlaces serverPlaces()
{
    return serverPlaces(processEnvironment(), static_cast<unsigned>(getuid()));
}

const char* serverName(Server server)
{
    constexpr std::array<const char*, ServerCount> Names = {"PipeWire", "PulseAudio", "JACK", "ALSA sequencer"};
    return Names[static_cast<std::size_t>(server)];
}

} // namespace servers
