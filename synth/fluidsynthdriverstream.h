// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "servers/jackclients.h"
#include "synth/audiostream.h"

#include <memory>
#include <string>

struct _fluid_audio_driver_t;
struct _fluid_hashtable_t;

namespace synth {

// FluidSynth's own audio drivers, where there is neither a PipeWire nor a
// PulseAudio server: ALSA (two periods of 240 frames), then JACK. The
// driver's thread asks the synth for each block as the program's own streams
// do, so its sound is rendered the same way.
// See docs/architecture.md, "The audio stream and its keeper".
class FluidSynthDriverStream : public SynthStream {
public:
    // Opens the first driver that will, of those asked for, with the synth's
    // settings; null when none does.
    static std::unique_ptr<FluidSynthDriverStream> open(SynthSource& source, _fluid_hashtable_t* settings,
                                                        double sampleRate, bool alsa = true, bool jack = true);
    ~FluidSynthDriverStream() override;
    FluidSynthDriverStream(const FluidSynthDriverStream&) = delete;
    FluidSynthDriverStream& operator=(const FluidSynthDriverStream&) = delete;

    // The driver never pauses, so there is nothing to wake.
    void wake() override {}
    // 0 where the server sets it (JACK).
    double bufferMilliseconds() const override { return bufferMilliseconds_; }
    // FluidSynth's drivers do not tell.
    int underruns() const override { return 0; }
    // "alsa" or "jack".
    const std::string& name() const { return name_; }

private:
    explicit FluidSynthDriverStream(SynthSource& source)
        : source_(source)
    {
    }
    static int renderForDriver(void* self, int frames, int effects, float* effectBuffers[], int outputs,
                               float* outputBuffers[]);

    SynthSource& source_;
    servers::JackClientHold jack_; // JACK's driver only
    _fluid_audio_driver_t* driver_ = nullptr;
    double bufferMilliseconds_ = 0.0;
    std::string name_;
};

} // namespace synth
