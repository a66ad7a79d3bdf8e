// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/fluidsynthdriverstream.h"

#include "synth/floatmode.h"

#include <fluidsynth.h>

#include <algorithm>
#include <array>

namespace synth {

namespace {

struct AudioDriverSetting {
    const char* name;
    int periodSize; // frames, 0: the server's
    int periods;
};
constexpr std::array<AudioDriverSetting, 2> FluidSynthDrivers = {{
    {"alsa", 240, 2},
    {"jack", 0, 0},
}};

} // namespace

std::unique_ptr<FluidSynthDriverStream> FluidSynthDriverStream::open(SynthSource& source, fluid_settings_t* settings,
                                                                     double sampleRate, bool alsa, bool jack)
{
    std::unique_ptr<FluidSynthDriverStream> stream(new FluidSynthDriverStream(source));
    for (const auto& driver : FluidSynthDrivers) {
        if (!(driver.periodSize > 0 ? alsa : jack))
            continue;
        // Each setting exists in FluidSynth 2 with its drivers built in, as
        // Debian builds it; one that would not take leaves the default,
        // which still plays. So the results are not kept, here only.
        fluid_settings_setstr(settings, "audio.driver", driver.name);
        if (driver.periodSize > 0) {
            fluid_settings_setint(settings, "audio.period-size", driver.periodSize);
            fluid_settings_setint(settings, "audio.periods", driver.periods);
        }
        const auto create = [&] {
            stream->driver_ = new_fluid_audio_driver2(settings, &FluidSynthDriverStream::renderForDriver, stream.get());
        };
        if (driver.periodSize > 0)
            create();
        // JACK's is a client of the program's on its server, opened only when
        // libjack would not free the others for it (servers/jackclients.h).
        else if (!(stream->jack_ = servers::jackClients().open(create)))
            continue;
        if (stream->driver_) {
            stream->name_ = driver.name;
            stream->bufferMilliseconds_ = 1000.0 * driver.periodSize * driver.periods / sampleRate;
            return stream;
        }
    }
    return nullptr;
}

FluidSynthDriverStream::~FluidSynthDriverStream()
{
    // Once deleted, the driver's thread calls back no more.
    const auto closing = jack_.closing();
    if (driver_)
        delete_fluid_audio_driver(driver_);
}

int FluidSynthDriverStream::renderForDriver(void* self, int frames, int effects, float* effectBuffers[], int outputs,
                                            float* outputBuffers[])
{
    flushDenormalsToZero();
    // The synth mixes its effects into the two outputs itself, so separate
    // effect channels and any outputs beyond the first two stay silent.
    for (int i = 0; i < effects; ++i)
        std::fill_n(effectBuffers[i], frames, 0.0f);
    for (int i = 2; i < outputs; ++i)
        std::fill_n(outputBuffers[i], frames, 0.0f);
    if (outputs >= 2)
        static_cast<FluidSynthDriverStream*>(self)->source_.render(outputBuffers[0], outputBuffers[1], frames);
    return FLUID_OK;
}

} // namespace synth
