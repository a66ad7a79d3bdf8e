// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/shortmessage.h"
#include "synth/fluidsynthoutput.h"
#include "tests/support/systemsoundfont.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

constexpr int Rate = 48000;
constexpr int Block = Rate / 100;
constexpr double Gain = 0.5;

// One thing sent to the synth: a message, or a level of the port volume
// (volume >= 0).
struct Step {
    std::uint8_t status;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    int volume = -1;
};

Step level(int volume)
{
    return {0, 0, 0, volume};
}

struct Sequence {
    std::string name;
    std::vector<Step> steps;
};

// Program changes with notes, note-offs, a controller and the volume the
// instrument list sends right after each change, before and after it.
const std::vector<Sequence> Sequences = {
    {"NotesOnBothSidesOfAChange", {{0x90, 60, 90}, {0xC0, 19}, {0x90, 64, 90}}},
    {"ChangesBackToBack",
     {{0x90, 48, 90}, {0xC0, 19}, {0xC0, 81}, {0x90, 55, 90}, {0xC0, 0}, {0x90, 67, 90}, {0xC0, 40}}},
    {"ANoteOffBehindAChange", {{0xC0, 52}, {0x90, 60, 100}, {0xC0, 19}, {0x80, 60}, {0x90, 62, 80}}},
    {"AControllerAndTheVolumeBehindAChange",
     {{0x90, 57, 90}, {0xC0, 48}, level(0x4000), {0xB0, 10, 0}, {0x90, 69, 90}, level(0xFFFF), {0x90, 72, 90}}},
};

void PrintTo(const Sequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

// The synth rendered offline, with its program changes on their own thread.
synth::FluidSynthOutput::Options offlineBackgroundOptions()
{
    auto options = test::offlineSynthOptions(Rate);
    options.changeProgramsInBackground = true;
    return options;
}

struct Stereo {
    std::vector<float> left, right;
};

// FluidSynth itself with the synth's settings, each step applied at once, in
// order: what the program's synth must sound like.
Stereo renderDirectly(const std::vector<Step>& steps, int blocks)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", Rate);
    fluid_settings_setnum(settings, "synth.gain", Gain);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    EXPECT_NE(fluid_synth_sfload(synth, test::soundFont().c_str(), 1), FLUID_FAILED);
    for (const Step& step : steps) {
        if (step.volume >= 0)
            fluid_synth_set_gain(synth, static_cast<float>(Gain * step.volume / 65535.0));
        else if ((step.status & 0xF0) == 0x90)
            fluid_synth_noteon(synth, 0, step.data1, step.data2);
        else if ((step.status & 0xF0) == 0x80)
            fluid_synth_noteoff(synth, 0, step.data1);
        else if ((step.status & 0xF0) == 0xB0)
            fluid_synth_cc(synth, 0, step.data1, step.data2);
        else if ((step.status & 0xF0) == 0xC0)
            fluid_synth_program_change(synth, 0, step.data1);
    }
    Stereo out{std::vector<float>(static_cast<std::size_t>(blocks * Block)),
               std::vector<float>(static_cast<std::size_t>(blocks * Block))};
    for (int b = 0; b < blocks; ++b) {
        const auto at = static_cast<std::ptrdiff_t>(b) * Block;
        fluid_synth_write_float(synth, Block, out.left.data() + at, 0, 1, out.right.data() + at, 0, 1);
    }
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

class ProgramLoader : public ::testing::TestWithParam<Sequence> {
protected:
    void SetUp() override
    {
        options = offlineBackgroundOptions();
        if (options.soundFont.empty())
            GTEST_SKIP() << "no General MIDI soundfont installed";
        options.gain = Gain;
        options.limitOutput = false;
        synth = synth::FluidSynthOutput::create(options);
        ASSERT_TRUE(synth->hasSoundFont()) << synth->problem();
    }

    void send(const Step& step)
    {
        if (step.volume >= 0)
            synth->setVolume(static_cast<std::uint32_t>(step.volume));
        else
            synth->send(midi::makeMessage(step.status, step.data1, step.data2));
    }

    Stereo render(int blocks)
    {
        Stereo out{std::vector<float>(static_cast<std::size_t>(blocks * Block)),
                   std::vector<float>(static_cast<std::size_t>(blocks * Block))};
        for (int b = 0; b < blocks; ++b) {
            const auto at = static_cast<std::ptrdiff_t>(b) * Block;
            synth->render(out.left.data() + at, out.right.data() + at, Block);
        }
        return out;
    }

    synth::FluidSynthOutput::Options options;
    std::unique_ptr<synth::FluidSynthOutput> synth;
};

double decibels(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += samples[i] * samples[i];
    return 10.0 * std::log10(std::max(sum / static_cast<double>(to - from), 1e-24));
}

TEST_P(ProgramLoader, PlaysEveryStepInTheOrderSent)
{
    // Everything sent at once, as fast as the window sends it, while the
    // program changes are still being loaded: once they are in, the synth
    // sounds exactly as FluidSynth given the same steps one after the other.
    for (const Step& step : GetParam().steps)
        send(step);
    synth->waitForPrograms();
    constexpr int Blocks = 80;
    const Stereo heard = render(Blocks);
    const Stereo expected = renderDirectly(GetParam().steps, Blocks);
    float loudest = 0;
    for (float s : expected.left)
        loudest = std::max(loudest, std::abs(s));
    ASSERT_GT(loudest, 0.01f) << "the sequence sounds";
    for (std::size_t i = 0; i < heard.left.size(); ++i) {
        ASSERT_EQ(heard.left[i], expected.left[i]) << "left, frame " << i;
        ASSERT_EQ(heard.right[i], expected.right[i]) << "right, frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ProgramLoader, ::testing::ValuesIn(Sequences),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProgramLoader, ANoteAfterAChangeSoundsWithTheNewProgramWhileTheAudioThreadRenders)
{
    // The audio thread renders on throughout, as a stream asks for blocks,
    // while a change to the church organ loads; the chord sent right after
    // the change is the organ's, which holds, not the piano's, which fades.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> left(Block), right(Block);
        while (!stop.load())
            synth->render(left.data(), right.data(), Block);
    });
    synth->send(midi::makeMessage(0xC0, 19));
    for (const std::uint8_t note : {48, 55, 60, 64})
        synth->send(midi::makeMessage(0x90, note, 90));
    synth->waitForPrograms();
    stop.store(true);
    audio.join();
    const Stereo heard = render(300);
    const double start = decibels(heard.left, 0, std::size_t{50} * Block);
    const double later = decibels(heard.left, std::size_t{250} * Block, std::size_t{300} * Block);
    EXPECT_GT(start, -60.0) << "the chord sounds";
    EXPECT_GT(later, start - 6.0) << "the chord took the piano it was sent after";
}

} // namespace

namespace {

// A note held behind a program's load is not yet in the synth: its voices
// tell nothing of it until it is, so that its key is not darkened early.
TEST(NotesBehindALoad, TheirVoicesAreToldOnlyOnceTheyAreIn)
{
    const auto options = offlineBackgroundOptions();
    if (options.soundFont.empty())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    auto synth = synth::FluidSynthOutput::create(options);
    ASSERT_TRUE(synth->tellsVoices());
    std::vector<float> left(Block), right(Block);

    for (const std::uint8_t program : {19, 48, 81}) {
        const std::uint64_t mark = synth->channelOneVoices().blocks;
        synth->send(midi::makeMessage(0xC0, program));
        synth->send(midi::makeMessage(0x90, 72, 100));
        // Rendered as fast as the machine goes, many blocks pass while the
        // instrument loads.
        bool heard = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int i = 0; !heard && std::chrono::steady_clock::now() < deadline; ++i) {
            synth->render(left.data(), right.data(), Block);
            const auto voices = synth->channelOneVoices();
            heard = voices.sounding.test(72);
            if (!heard) {
                ASSERT_LT(voices.blocks, mark + 2) << "program " << int{program} << ", block " << i;
            }
        }
        EXPECT_TRUE(heard) << "program " << int{program};
        synth->send(midi::makeMessage(0x80, 72, 0));
        synth->waitForPrograms();
        for (int i = 0; i < 400 && synth->channelOneVoices().sounding.any(); ++i)
            synth->render(left.data(), right.data(), Block);
    }
}

} // namespace

namespace {

// The threads of this process with their names, from /proc.
std::vector<std::pair<pid_t, std::string>> threadsByName()
{
    std::vector<std::pair<pid_t, std::string>> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return threads;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        threads.emplace_back(static_cast<pid_t>(std::stol(entry->d_name)), name);
    }
    closedir(tasks);
    return threads;
}

// Waking the program thread with a change must not take the sender's CPU from
// it: the thread is a batch thread, which the scheduler does not let preempt
// on waking, with the same share of the CPU as the rest of the program, so
// that its loads are not put off.
TEST(ProgramThread, IsABatchThreadWithTheProgramsShareOfTheCpu)
{
    const auto options = offlineBackgroundOptions();
    if (options.soundFont.empty())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    const auto synth = synth::FluidSynthOutput::create(options);
    std::vector<pid_t> programThreads;
    for (const auto& [tid, name] : threadsByName())
        if (name == "zandrel-program")
            programThreads.push_back(tid);
    ASSERT_EQ(programThreads.size(), 1u);
    EXPECT_EQ(sched_getscheduler(programThreads.front()), SCHED_BATCH);
    errno = 0;
    const int programNice = getpriority(PRIO_PROCESS, static_cast<id_t>(programThreads.front()));
    ASSERT_EQ(errno, 0);
    EXPECT_EQ(programNice, getpriority(PRIO_PROCESS, 0));

    // And it still loads: a change and a note behind it sound.
    synth->send(midi::makeMessage(0xC0, 19));
    synth->send(midi::makeMessage(0x90, 60, 100));
    synth->waitForPrograms();
    std::vector<float> left(std::size_t{Block} * 20), right(std::size_t{Block} * 20);
    synth->render(left.data(), right.data(), Block * 20);
    EXPECT_GT(decibels(left, 0, left.size()), -60.0);
}

} // namespace
