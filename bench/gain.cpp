// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The synth's gain: how loud a single key is, and the peaks of a chord of all
// 47 notes on every program of the list, before and after the limiter,
// rendered offline.

#include "bench/groups.h"
#include "bench/measure.h"
#include "bench/report.h"

#include "app/application.h"
#include "app/outputs.h"
#include "midi/instruments.h"
#include "midi/port.h"
#include "midi/register.h"
#include "synth/fluidsynthoutput.h"
#include "synth/limiter.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// The peak of a buffer pair, and how far the limiter had to turn it down.
struct Limited {
    float raw = 0;
    float limited = 0;
    double deepest = 1.0; // the lowest gain the limiter applied
};

Limited limitedPeak(std::vector<float> left, std::vector<float> right, double sampleRate)
{
    Limited out;
    for (std::size_t i = 0; i < left.size(); ++i)
        out.raw = std::max({out.raw, std::abs(left[i]), std::abs(right[i])});
    synth::OutputLimiter limiter(sampleRate);
    constexpr int Block = 120; // a quarter of the PulseAudio buffer
    for (std::size_t done = 0; done < left.size(); done += Block) {
        const int frames = static_cast<int>(std::min<std::size_t>(Block, left.size() - done));
        limiter.process(left.data() + done, right.data() + done, frames, 1);
        out.deepest = std::min(out.deepest, limiter.gain());
    }
    for (std::size_t i = 0; i < left.size(); ++i)
        out.limited = std::max({out.limited, std::abs(left[i]), std::abs(right[i])});
    return out;
}

double dbfs(double value)
{
    return 20.0 * std::log10(std::max(value, 1e-12));
}

} // namespace

int gain()
{
    struct Synth {
        midi::MidiPort port;
        midi::MidiState state;
        synth::FluidSynthOutput* synth = nullptr;
    };
    // The synth as the program makes it, with its limiter off so that its own
    // peaks can be seen; the limiter is then run here on what it rendered,
    // as the synth runs it.
    const auto make = [](Synth& s, double gain) {
        auto options = app::programSynthOptions();
        options.loadInBackground = false;
        options.startAudio = false;
        options.limitOutput = false;
        if (gain > 0)
            options.gain = gain;
        auto output = synth::FluidSynthOutput::create(options);
        s.synth = output.get();
        if (!s.synth->hasSoundFont()) {
            reportProblem(s.synth->problem());
            return false;
        }
        s.port.addOutput(std::move(output));
        midi::MidiPort* const devices[] = {&s.port};
        midi::FormCreate(s.state, devices);
        return true;
    };
    const double sampleRate = app::programSynthOptions().sampleRate;
    constexpr int Frames = 48000 * 3 / 2;
    std::vector<float> left(Frames), right(Frames);
    const auto play = [&](Synth& s, std::initializer_list<int> notes, int frames) {
        for (const int note : notes) {
            s.state.MidiMessage.Status = 0x90;
            s.state.MidiMessage.Data1 = static_cast<std::uint8_t>(note);
            midi::SendShortMessage(s.state, s.state.MidiMessage.packed());
        }
        // Offline, nothing renders while a program change loads: the notes
        // behind it are in once it is.
        s.synth->waitForPrograms();
        left.assign(static_cast<std::size_t>(frames), 0.0f);
        right.assign(static_cast<std::size_t>(frames), 0.0f);
        s.synth->render(left.data(), right.data(), frames);
        // All sound off, then the effects' tail dies away.
        std::vector<float> tailLeft(Frames / 3), tailRight(Frames / 3);
        s.synth->send(midi::makeMessage(0xB0, 120, 0));
        s.synth->render(tailLeft.data(), tailRight.data(), Frames / 3);
    };

    // A single key, the first thing a player hears: key 60 on the piano at
    // the window's start loudness, with the program's gain and with
    // FluidSynth's default gain.
    Synth program, defaults;
    if (!make(program, 0) || !make(defaults, 0.2))
        return 1;
    midi::ComboBoxPatchChange(program.state, 0);
    midi::ComboBoxPatchChange(defaults.state, 0);
    play(program, {60}, Frames / 3);
    const float keyPeak = limitedPeak(left, right, sampleRate).limited;
    play(defaults, {60}, Frames / 3);
    const float defaultPeak = limitedPeak(left, right, sampleRate).raw;
    detail("key 60 at loudness 50 (piano): peak " + format("%.1f", dbfs(keyPeak)) + " dBFS with the program's gain "
           + format("%.3f", program.synth->gain()) + ", " + format("%.1f", dbfs(defaultPeak))
           + " dBFS with FluidSynth's default gain 0.2");
    row("Peak of key 60 at loudness 50 (piano)", "clearly heard", format("%.1f dBFS", dbfs(keyPeak)),
        format("%.1f dBFS", dbfs(keyPeak)), format("%.1f dBFS (FluidSynth's default gain)", dbfs(defaultPeak)),
        format("%+.1f dB", dbfs(keyPeak) - dbfs(defaultPeak)), "offline");

    // Every program's full chord at the start loudness and at 100.
    std::vector<int> all;
    for (int note = midi::FirstNote; note <= midi::LastNote; ++note)
        all.push_back(note);
    for (const int loudness : {50, 100}) {
        midi::TrackBarLoudnessChange(program.state, loudness);
        struct Peak {
            Limited peak;
            int entry;
        };
        std::vector<Peak> peaks;
        for (int entry = 0; entry < midi::InstrumentCount; ++entry) {
            midi::ComboBoxPatchChange(program.state, entry);
            for (const int note : all) {
                program.state.MidiMessage.Status = 0x90;
                program.state.MidiMessage.Data1 = static_cast<std::uint8_t>(note);
                midi::SendShortMessage(program.state, program.state.MidiMessage.packed());
            }
            play(program, {}, Frames);
            peaks.push_back({limitedPeak(left, right, sampleRate), entry});
        }
        std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.peak.raw > b.peak.raw; });
        std::string loudest;
        for (std::size_t i = 0; i < 3; ++i)
            loudest += std::string(i ? ", " : "")
                + std::string(midi::InstrumentNames[static_cast<std::size_t>(peaks[i].entry)])
                + format(" %.2f", peaks[i].peak.raw);
        std::vector<double> raw, limited;
        int turnedDown = 0;
        double deepest = 1.0;
        for (const auto& p : peaks) {
            raw.push_back(p.peak.raw);
            limited.push_back(p.peak.limited);
            turnedDown += p.peak.deepest < 1.0 ? 1 : 0;
            deepest = std::min(deepest, p.peak.deepest);
        }
        const Summary r = bench::summarize(raw);
        const Summary l = bench::summarize(limited);
        detail("47-note chord at loudness " + std::to_string(loudness) + ": loudest before the limiter " + loudest
               + "; the limiter turned " + std::to_string(turnedDown) + " of " + std::to_string(peaks.size())
               + " programs down, by at most " + format("%.1f", -dbfs(deepest)) + " dB");
        row("Peak of a 47-note chord at loudness " + std::to_string(loudness) + " (all 104 programs)",
            "< 1.0 (no clipping)", format("%.3f", l.median), format("%.3f", l.worst),
            format("%.3f", r.median) + " before the limiter (worst " + format("%.2f", r.worst) + ")", "-",
            std::to_string(turnedDown) + " programs turned down, at most " + format("%.1f dB", -dbfs(deepest)));
    }
    return 0;
}

} // namespace bench
