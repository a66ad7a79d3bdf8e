// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/librarylogs.h"

#include "servers/jackclients.h"

#include "diagnostics/logger.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <jack/jack.h>
#include <spa/support/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace synth {

namespace {

using diagnostics::Level;
using diagnostics::Library;

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}
void quietGLibLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

constexpr auto AllLevels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

constexpr const char* JackAudioLostMessage = "Help! Lost the connection to the JACK server";
// FluidSynth's log function is one for the process, set once; who hears the
// JACK driver's loss changes with the synth's stream, so it is kept here.
std::atomic<const JackAudioLoss*> jackAudioLoss{nullptr}; // NOLINT(*-avoid-non-const-global-variables)

// FluidSynth logs from whichever thread meets the trouble, the audio thread
// among them: the logger takes it without waiting.
void fluidSynthLog(int level, const char* message, void*)
{
    // On JACK's thread among others, which the keeper may be closing the
    // driver's client from meanwhile.
    servers::onJackThread([level, message] {
        // FluidSynth's JACK driver tells that its server went away only
        // here, on JACK's thread: the audio keeper hears it and says its own
        // line.
        if (level == FLUID_ERR && message && std::strcmp(message, JackAudioLostMessage) == 0) {
            if (const JackAudioLoss* loss = jackAudioLoss.load(std::memory_order_acquire)) {
                loss->lost(loss->data);
                return;
            }
        }
        const Level ours = level == FLUID_PANIC ? Level::Panic : Level::Error;
        diagnostics::logger().library(Library::FluidSynth, ours, message ? message : "");
    });
}

// PipeWire's log methods: only errors reach them (the log's level), on
// PipeWire's threads, its real-time data thread among them. The words are
// put together in a buffer of the caller's stack; the logger copies them.
void pipeWireLogv(void*, spa_log_level level, const char*, int, const char*, const char* format, va_list arguments)
{
    char words[diagnostics::Logger::SlotText];
    std::vsnprintf(words, sizeof words, format, arguments);
    diagnostics::logger().library(Library::PipeWire, level <= SPA_LOG_LEVEL_ERROR ? Level::Error : Level::Warning,
                                  words);
}

void pipeWireLog(void* object, spa_log_level level, const char* file, int line, const char* function,
                 const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    pipeWireLogv(object, level, file, line, function, format, arguments);
    va_end(arguments);
}

void pipeWireLogtv(void* object, spa_log_level level, const spa_log_topic*, const char* file, int line,
                   const char* function, const char* format, va_list arguments)
{
    pipeWireLogv(object, level, file, line, function, format, arguments);
}

void pipeWireLogt(void* object, spa_log_level level, const spa_log_topic*, const char* file, int line,
                  const char* function, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    pipeWireLogv(object, level, file, line, function, format, arguments);
    va_end(arguments);
}

// Topics take the log's own level.
void pipeWireTopic(void*, spa_log_topic*) {}

constexpr spa_log_methods PipeWireLogMethods
    = {SPA_VERSION_LOG_METHODS, pipeWireLog, pipeWireLogv, pipeWireLogt, pipeWireLogtv, pipeWireTopic};

} // namespace

void routeLibraryLogs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        diagnostics::Logger& logger = diagnostics::logger();
        if (logger.debug()) {
            for (const int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
                fluid_set_log_function(level, fluid_default_log_function, nullptr);
            return;
        }
        // Below an error FluidSynth is not listened to at all: with no
        // function for a level it does not even put the line together, which
        // it would do on the audio thread only for the logger to drop it.
        for (const int level : {FLUID_PANIC, FLUID_ERR})
            fluid_set_log_function(level, fluidSynthLog, nullptr);
        for (const int level : {FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
        snd_lib_error_set_handler(quietAlsa);
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

spa_log* pipeWireLog()
{
    if (diagnostics::logger().debug() || std::getenv("PIPEWIRE_DEBUG"))
        return nullptr;
    static spa_log log = [] {
        spa_log made{};
        made.iface.type = SPA_TYPE_INTERFACE_Log;
        made.iface.version = SPA_VERSION_LOG;
        made.iface.cb.funcs = &PipeWireLogMethods;
        made.level = SPA_LOG_LEVEL_ERROR;
        return made;
    }();
    return &log;
}

QuietSoundFontLoaders::QuietSoundFontLoaders()
    : quiet_(!diagnostics::logger().debug())
{
    if (!quiet_)
        return;
    unnamed_ = g_log_set_handler(nullptr, AllLevels, quietGLibLog, nullptr);
    instPatch_ = g_log_set_handler("libInstPatch", AllLevels, quietGLibLog, nullptr);
}

QuietSoundFontLoaders::~QuietSoundFontLoaders()
{
    if (!quiet_)
        return;
    g_log_remove_handler(nullptr, unnamed_);
    g_log_remove_handler("libInstPatch", instPatch_);
}

void listenForJackAudioLoss(const JackAudioLoss* loss)
{
    jackAudioLoss.store(loss, std::memory_order_release);
}

void stopListeningForJackAudioLoss(const JackAudioLoss* loss)
{
    const JackAudioLoss* expected = loss;
    jackAudioLoss.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

} // namespace synth
