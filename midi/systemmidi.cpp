// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/systemmidi.h"

#include <jack/jack.h>

#include <filesystem>
#include <system_error>

namespace midi {

namespace {

bool hasSequencer()
{
    std::error_code error;
    return std::filesystem::exists("/dev/snd/seq", error);
}

// RtMidi's JACK side warns on standard error when no server runs, before an
// error callback can be set, so the server is asked for first.
bool jackServerRuns()
{
    jack_client_t* client = nullptr;
    const servers::JackClientHold probe = servers::jackClients().open([&client] {
        jack_status_t status{};
        client = jack_client_open("zandrel-probe", JackNoStartServer, &status);
    });
    if (!client)
        return false;
    const auto closing = probe.closing();
    jack_client_close(client);
    return true;
}

} // namespace

std::vector<RtMidi::Api> systemMidiApis()
{
    std::vector<RtMidi::Api> apis;
    if (hasSequencer())
        apis.push_back(RtMidi::LINUX_ALSA);
    if (jackServerRuns())
        apis.push_back(RtMidi::UNIX_JACK);
    return apis;
}

bool openOnSystem(RtMidi::Api api, servers::JackClientHold& jack, const std::function<void()>& create)
{
    if (api != RtMidi::UNIX_JACK) {
        create();
        return true;
    }
    jack = servers::jackClients().open(create);
    return static_cast<bool>(jack);
}

std::string noSystemMidiReason(const std::string& failed)
{
    return hasSequencer() ? failed + " could not be opened" : "no MIDI sequencer (/dev/snd/seq) and no JACK server";
}

} // namespace midi
