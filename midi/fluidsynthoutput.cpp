#include "fluidsynthoutput.h"

#include <fluidsynth.h>

#include <array>

namespace midi {

namespace {

// FluidSynth reports every problem on standard error by itself. The program
// says in one line of its own what is missing, so the library keeps quiet.
void quietLog(int, const char*, void*) {}

void silenceLibraryLog()
{
    for (const int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, quietLog, nullptr);
}

// Desktop audio servers first, then the sound card directly, then JACK.
constexpr std::array<const char*, 3> AudioDrivers = {"pulseaudio", "alsa", "jack"};

} // namespace

std::unique_ptr<FluidSynthOutput> FluidSynthOutput::create(const Options& options)
{
    silenceLibraryLog();
    std::unique_ptr<FluidSynthOutput> out(new FluidSynthOutput());
    out->options_ = options;
    out->fullGain_ = options.gain;

    out->settings_ = new_fluid_settings();
    if (!out->settings_) {
        out->problem_ = "the synthesizer could not be set up";
        return out;
    }
    fluid_settings_t* s = out->settings_;
    fluid_settings_setnum(s, "synth.sample-rate", options.sampleRate);
    fluid_settings_setnum(s, "synth.gain", options.gain);
    // Samples are read from disk as presets are chosen, so memory holds only
    // the instruments in use instead of the whole soundfont.
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    fluid_settings_setint(s, "audio.period-size", options.periodSize);
    fluid_settings_setint(s, "audio.periods", options.periods);
    fluid_settings_setstr(s, "audio.pulseaudio.media-role", "music");
    fluid_settings_setint(s, "audio.pulseaudio.adjust-latency", 1);
    fluid_settings_setstr(s, "audio.jack.id", "Midi - Zandrel");
    fluid_settings_setint(s, "audio.jack.autoconnect", 1);

    out->synth_ = new_fluid_synth(s);
    if (!out->synth_) {
        out->problem_ = "the synthesizer could not be set up";
        return out;
    }

    if (options.soundFont.empty()) {
        out->problem_ = "no General MIDI soundfont is installed";
    } else {
        out->soundFontId_ = fluid_synth_sfload(out->synth_, options.soundFont.c_str(), 1);
        if (out->soundFontId_ == FLUID_FAILED) {
            out->soundFontId_ = -1;
            out->problem_ = "the soundfont " + options.soundFont.string() + " cannot be read";
        }
    }

    if (options.startAudio) {
        for (const char* name : AudioDrivers) {
            fluid_settings_setstr(s, "audio.driver", name);
            out->driver_ = new_fluid_audio_driver(s, out->synth_);
            if (out->driver_) {
                out->driverName_ = name;
                break;
            }
        }
        if (!out->driver_ && out->problem_.empty())
            out->problem_ = "no audio output (PulseAudio, ALSA or JACK) could be opened";
    }
    return out;
}

FluidSynthOutput::~FluidSynthOutput()
{
    if (driver_)
        delete_fluid_audio_driver(driver_);
    if (synth_)
        delete_fluid_synth(synth_);
    if (settings_)
        delete_fluid_settings(settings_);
}

void FluidSynthOutput::send(const MidiBytes& message)
{
    if (!synth_ || message.size == 0)
        return;
    const int status = message.status();
    const int channel = status & 0x0F;
    const int d1 = message.data1();
    const int d2 = message.data2();
    // The synth answers FLUID_FAILED to a note-off for a note that is not
    // sounding, which Quiet and the exit sweep do all the time, and to data it
    // will not take; neither is worth reporting, so results are not kept.
    switch (status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(synth_, channel, d1);
        break;
    case 0x90:
        fluid_synth_noteon(synth_, channel, d1, d2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(synth_, channel, d1, d2);
        break;
    case 0xB0:
        fluid_synth_cc(synth_, channel, d1, d2);
        break;
    case 0xC0:
        fluid_synth_program_change(synth_, channel, d1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(synth_, channel, d1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(synth_, channel, d1 | (d2 << 7));
        break;
    default:
        if (status == 0xFF)
            fluid_synth_system_reset(synth_);
        break;
    }
}

void FluidSynthOutput::setVolume(std::uint32_t volume)
{
    if (!synth_)
        return;
    // One level for both speakers, so the sound is never pushed to one side.
    const double level = static_cast<double>(volume & 0xFFFF) / 65535.0;
    fluid_synth_set_gain(synth_, static_cast<float>(fullGain_ * level));
}

double FluidSynthOutput::gain() const
{
    return synth_ ? fluid_synth_get_gain(synth_) : 0.0;
}

double FluidSynthOutput::bufferMilliseconds() const
{
    if (!driver_)
        return 0.0;
    return 1000.0 * options_.periodSize * options_.periods / options_.sampleRate;
}

void FluidSynthOutput::render(float* left, float* right, int frames)
{
    if (!synth_)
        return;
    fluid_synth_write_float(synth_, frames, left, 0, 1, right, 0, 1);
}

} // namespace midi
