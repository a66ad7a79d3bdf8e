// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "quietlibraries.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <jack/jack.h>

#include <initializer_list>

namespace synth {

namespace {

// Each handler has the signature its library calls and drops the message by doing nothing with it.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}
void quietFluidSynthLog(int, const char*, void*) {}
void quietGLibLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// GLib passes a message to a handler only if the mask holds every bit the message carries. Without
// the fatal and recursion flags, a critical that is also marked fatal would go past this handler
// to the default one and be printed.
constexpr auto AllLevels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

} // namespace

void quietAudioLibraries()
{
    snd_lib_error_set_handler(quietAlsa);
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
}

void quietFluidSynth()
{
    // FluidSynth keeps one log function per level, so each level is replaced in turn.
    for (const int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, quietFluidSynthLog, nullptr);
}

QuietSoundFontLoaders::QuietSoundFontLoaders()
    : unnamed_(g_log_set_handler(nullptr, AllLevels, quietGLibLog, nullptr))
    , instPatch_(g_log_set_handler("libInstPatch", AllLevels, quietGLibLog, nullptr))
{
}

QuietSoundFontLoaders::~QuietSoundFontLoaders()
{
    // GLib looks a handler up by domain and id together, so each id goes back with the domain it
    // was registered under.
    g_log_remove_handler(nullptr, unnamed_);
    g_log_remove_handler("libInstPatch", instPatch_);
}

} // namespace synth
