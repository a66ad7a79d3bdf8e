// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <glib.h>

struct spa_log;

namespace synth {

// Where the audio libraries' own messages go (diagnostics/logger.h). By
// default FluidSynth's panics and errors are said once each in the program's
// words and its lower levels are switched off, so that it does not write them; ALSA's and JACK's messages, which come while
// the program looks for a sound device, a sequencer or a JACK server that may
// not be there, are dropped: the program says in one line of its own what it
// could not find. With ZANDREL_DEBUG set, every library logs as it would
// without the program. Any thread may call it, more than once.
void routeLibraryLogs();

// Who hears that FluidSynth's JACK driver lost its server, which it tells
// only in its log, on JACK's thread: lost only records. One at a time, the
// last set; with ZANDREL_DEBUG set FluidSynth logs as it would, and nobody
// hears it there.
struct JackAudioLoss {
    void (*lost)(void* data) = nullptr;
    void* data = nullptr;
};
void listenForJackAudioLoss(const JackAudioLoss* loss);
// Once the driver that could tell is gone.
void stopListeningForJackAudioLoss(const JackAudioLoss* loss);

// PipeWire's log, to be set before PipeWire is set up: one that hands
// PipeWire's errors to the logger, or null with ZANDREL_DEBUG or
// PIPEWIRE_DEBUG set, where PipeWire keeps its own log, at the level
// PIPEWIRE_DEBUG asks for.
spa_log* pipeWireLog();

// FluidSynth hands a file that its own loader refuses to libinstpatch, which
// complains about a file that is no soundfont (empty, cut short, anything
// else) with GLib criticals on standard error. While a soundfont loads, GLib's
// messages without a domain of their own and libinstpatch's go nowhere (but
// with ZANDREL_DEBUG set); the program says in its own line that the
// soundfont cannot be read.
class QuietSoundFontLoaders {
public:
    QuietSoundFontLoaders();
    ~QuietSoundFontLoaders();
    QuietSoundFontLoaders(const QuietSoundFontLoaders&) = delete;
    QuietSoundFontLoaders& operator=(const QuietSoundFontLoaders&) = delete;

private:
    guint unnamed_ = 0;
    guint instPatch_ = 0;
    bool quiet_ = false;
};

} // namespace synth
