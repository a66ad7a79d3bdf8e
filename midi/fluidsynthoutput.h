#pragma once

#include "output.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct _fluid_hashtable_t;
struct _fluid_synth_t;
struct _fluid_audio_driver_t;

namespace midi {

// The built-in General MIDI synthesizer: FluidSynth with a GM soundfont,
// playing through the desktop's audio server, or rendered on request when it
// has no audio driver (as in the tests).
class FluidSynthOutput : public MidiOutput {
public:
    struct Options {
        std::filesystem::path soundFont; // empty: no instruments, silence
        bool startAudio = true;          // false: render() only
        double sampleRate = 48000.0;
        int periodSize = 128;            // frames per audio period
        int periods = 2;
        // Full-scale gain. A chord of all 47 notes at velocity 100 on the
        // loudest GM programs stays below clipping with it.
        double gain = 0.12;
    };

    static std::unique_ptr<FluidSynthOutput> create(const Options& options);
    ~FluidSynthOutput() override;

    void send(const MidiBytes& message) override;
    void setVolume(std::uint32_t volume) override;

    // Renders frames of stereo audio into left and right (offline use).
    void render(float* left, float* right, int frames);

    bool hasSoundFont() const { return soundFontId_ >= 0; }
    bool hasAudio() const { return driver_ != nullptr; }
    const std::string& audioDriverName() const { return driverName_; }
    // What is missing for sound, in a few words, or empty when nothing is.
    const std::string& problem() const { return problem_; }
    double gain() const;
    // The latency of the audio buffer in milliseconds, 0 without audio.
    double bufferMilliseconds() const;

private:
    FluidSynthOutput() = default;

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    _fluid_audio_driver_t* driver_ = nullptr;
    int soundFontId_ = -1;
    double fullGain_ = 0.12;
    std::string driverName_;
    std::string problem_;
    Options options_;
};

} // namespace midi
