// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/outputs.h"
#include "midi/shortmessage.h"
#include "recording/runaudio.h"
#include "synth/fluidsynthoutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace {

using recording::Take;
using recording::TimedMessage;

constexpr int Piano = 0;
constexpr int Harpsichord = 6;
constexpr int ChurchOrgan = 19;
constexpr int StreamBlock = recording::RenderBlockFrames;
constexpr std::int64_t GenerationFrames = recording::FramesPerTick * recording::TicksPerGeneration;

TimedMessage at(std::int64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0)
{
    return {tick, midi::makeMessage(status, data1, data2)};
}

// A run as the window sends it: the instrument at the press, a chord on
// every generation (each note ended before it is struck again), keys and
// controllers between them, an instrument change, and Quiet.
struct TakeShape {
    int generations = 40;
    int program = Harpsichord;
    // Keys between the chords sit this many ticks after their generation; a
    // multiple of 6 falls on the start of a 10 ms block.
    int keyOffset = 60;
    bool quietAtTheEnd = true;
    bool sustain = false;
    // Every generation's chord holds all 47 notes, the most the synth is
    // given.
    bool everyNote = false;
};

Take makeTake(const TakeShape& shape)
{
    Take take;
    take.sent.push_back(at(0, 0xC0, static_cast<std::uint8_t>(shape.program)));
    if (shape.sustain)
        take.sent.push_back(at(0, 0xB0, 64, 127));
    std::vector<int> sounding;
    for (int g = 0; g < shape.generations; ++g) {
        const std::int64_t tick = std::int64_t{recording::TicksPerGeneration} * g;
        for (int note : sounding)
            take.sent.push_back(at(tick, 0x80, static_cast<std::uint8_t>(note)));
        sounding.clear();
        // Chords that differ from one generation to the next.
        for (int j = 0; j < 47; j += shape.everyNote ? 1 : 5 + g % 3) {
            const int note = 35 + (j + 7 * g) % 47;
            if (std::find(sounding.begin(), sounding.end(), note) != sounding.end())
                continue;
            take.sent.push_back(at(tick, 0x90, static_cast<std::uint8_t>(note), 50));
            sounding.push_back(note);
        }
        if (g % 7 == 3)
            take.sent.push_back(at(tick + shape.keyOffset, 0x90, static_cast<std::uint8_t>(60 + g % 12), 90));
        if (g % 7 == 5)
            take.sent.push_back(at(tick + shape.keyOffset, 0x80, static_cast<std::uint8_t>(60 + (g - 2) % 12)));
        if (g == shape.generations / 2) {
            take.sent.push_back(at(tick + shape.keyOffset, 0xC0, Piano));
            take.sent.push_back(at(tick + shape.keyOffset, 0xB0, 10, 30)); // pan
        }
    }
    take.generationSteps = shape.generations;
    take.endTick = std::int64_t{recording::TicksPerGeneration} * shape.generations;
    if (shape.quietAtTheEnd)
        for (int note = 35; note <= 81; ++note)
            take.sent.push_back(at(take.endTick - 6, 0x80, static_cast<std::uint8_t>(note)));
    return take;
}

synth::FluidSynthOutput::Options liveOptions()
{
    auto options = app::programSynthOptions();
    if (const char* font = std::getenv("ZANDREL_TEST_SOUNDFONT"))
        options.soundFont = font;
    return options;
}

// A table of cases that each skip where the live synth has no soundfont.
template<typename Case>
class WithLiveSoundFont : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (liveOptions().soundFont.empty())
            GTEST_SKIP() << "no General MIDI soundfont installed";
    }
};

// The live synth as the program has it (its soundfont loaded and its
// program changes made on threads of their own), played by a stand-in for
// its audio stream: 10 ms blocks, each message sent before the block that
// holds its frame, as the window sends it while the stream plays. A program
// change is in before the next block, as on a machine that loads it in time.
std::vector<float> playLive(const Take& take, std::int64_t frames)
{
    auto options = liveOptions();
    options.startAudio = false;
    const auto synth = synth::FluidSynthOutput::create(options);
    synth->waitUntilReady();
    std::vector<float> out(static_cast<std::size_t>(frames * recording::AudioChannels));
    std::size_t next = 0;
    for (std::int64_t frame = 0; frame < frames; frame += StreamBlock) {
        while (next < take.sent.size() && recording::frameOfTick(take.sent[next].tick) <= frame)
            synth->send(take.sent[next++].message);
        synth->waitForPrograms();
        const auto n = static_cast<int>(std::min<std::int64_t>(StreamBlock, frames - frame));
        synth->renderInterleaved(out.data() + frame * recording::AudioChannels, n);
    }
    return out;
}

double levelDb(const std::vector<float>& samples, std::int64_t fromFrame, std::int64_t toFrame)
{
    double sum = 0;
    for (auto i = fromFrame * recording::AudioChannels; i < toFrame * recording::AudioChannels; ++i)
        sum += static_cast<double>(samples[static_cast<std::size_t>(i)]) * samples[static_cast<std::size_t>(i)];
    const auto count = static_cast<double>((toFrame - fromFrame) * recording::AudioChannels);
    return 10.0 * std::log10(std::max(sum / count, 1e-30));
}

std::optional<recording::RenderedTake> render(const Take& take, std::string& problem)
{
    return recording::renderWholeTake(take, liveOptions(), problem);
}

struct Comparison {
    const char* name;
    TakeShape shape;
    // The largest difference of a sample from the live synth's.
    float sampleTolerance;
    // Of each generation's level, in dB.
    double levelTolerance;
};

void PrintTo(const Comparison& c, std::ostream* out)
{
    *out << c.name;
}

using OfflineRender = WithLiveSoundFont<Comparison>;

// The same messages at the same times sound the same offline as live.
// Where every message falls on the start of a live block the samples are
// the same; a key between block starts goes into the live synth at the
// start of the next block, and offline on its own tick, so only the level
// of each generation is compared there.
TEST_P(OfflineRender, SoundsAsTheLiveSynthPlaysTheSameMessages)
{
    const Comparison& c = GetParam();
    const Take take = makeTake(c.shape);
    std::string problem;
    const auto offline = render(take, problem);
    ASSERT_TRUE(offline) << problem;
    EXPECT_EQ(offline->takeFrames, GenerationFrames * c.shape.generations);
    const std::vector<float> live = playLive(take, offline->frames());
    ASSERT_EQ(offline->samples.size(), live.size());

    float largest = 0;
    for (std::size_t i = 0; i < live.size(); ++i)
        largest = std::max(largest, std::abs(offline->samples[i] - live[i]));
    std::printf("%s: %lld frames, largest difference of a sample %.3g\n", c.name,
                static_cast<long long>(offline->frames()), static_cast<double>(largest));
    EXPECT_LE(largest, c.sampleTolerance);
    for (int g = 0; g < c.shape.generations; ++g) {
        const double heard = levelDb(offline->samples, g * GenerationFrames, (g + 1) * GenerationFrames);
        const double played = levelDb(live, g * GenerationFrames, (g + 1) * GenerationFrames);
        EXPECT_GT(played, -40.0) << "generation " << g + 1 << " sounds live";
        EXPECT_NEAR(heard, played, c.levelTolerance) << "generation " << g + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Takes, OfflineRender,
                         ::testing::Values(Comparison{"KeysOnBlockStarts", {}, 1e-6f, 0.01},
                                           Comparison{"KeysBetweenBlockStarts", {.keyOffset = 61}, 1.0f, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TailCase {
    const char* name;
    TakeShape shape;
    bool fullLength; // the tail lasts the longest it may
};

void PrintTo(const TailCase& c, std::ostream* out)
{
    *out << c.name;
}

using Tail = WithLiveSoundFont<TailCase>;

// After the take's end the sound rings on until it falls below -70 dBFS,
// 5 s at most: the notes still sounding there end there, as in the MIDI
// file, and only a sustain pedal held down keeps them on to the longest tail.
TEST_P(Tail, RingsOnUntilTheSoundFallsBelowTheFloorFiveSecondsAtMost)
{
    const TailCase& c = GetParam();
    std::string problem;
    const auto rendered = render(makeTake(c.shape), problem);
    ASSERT_TRUE(rendered) << problem;
    const std::int64_t tail = rendered->frames() - rendered->takeFrames;
    const auto longest = static_cast<std::int64_t>(recording::LongestTailSeconds * recording::AudioSampleRate);
    std::printf("%s: a tail of %.2f s\n", c.name, static_cast<double>(tail) / recording::AudioSampleRate);
    ASSERT_GT(tail, 0);
    ASSERT_LE(tail, longest);
    const auto peak = [&](std::int64_t from, std::int64_t to) {
        float loudest = 0;
        for (auto i = from * recording::AudioChannels; i < to * recording::AudioChannels; ++i)
            loudest = std::max(loudest, std::abs(rendered->samples[static_cast<std::size_t>(i)]));
        return 20.0 * std::log10(std::max(static_cast<double>(loudest), 1e-12));
    };
    const std::int64_t end = rendered->frames();
    if (c.fullLength) {
        EXPECT_EQ(tail, longest);
        EXPECT_GT(peak(end - StreamBlock, end), recording::TailFloorDbfs) << "still sounding when cut";
        return;
    }
    EXPECT_LT(tail, longest);
    EXPECT_LT(peak(end - StreamBlock, end), recording::TailFloorDbfs) << "the last block is below the floor";
    if (tail > StreamBlock) {
        EXPECT_GE(peak(end - std::int64_t{2} * StreamBlock, end - StreamBlock), recording::TailFloorDbfs)
            << "the block before it is not, so the tail ends at the first block below";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Takes, Tail,
    ::testing::Values(TailCase{"QuietBeforeTheEnd", {.generations = 8}, false},
                      TailCase{"NotesSoundingAtTheEnd", {.generations = 8, .quietAtTheEnd = false}, false},
                      TailCase{"AnOrganHeldByTheSustainPedal",
                               {.generations = 8, .program = ChurchOrgan, .quietAtTheEnd = false, .sustain = true},
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// How many threads the process has now; 0 where /proc does not say.
int threadsNow()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

struct ThreadsCase {
    const char* name;
    int program;
    int renderThreads;
};

void PrintTo(const ThreadsCase& c, std::ostream* out)
{
    *out << c.name;
}

using OnSeveralThreads = WithLiveSoundFont<ThreadsCase>;

// A save's FluidSynth renders the voices on several threads. Each thread
// adds the voices it takes into buffers of its own, and the thread that
// asked for the block adds those in as they are done, so the order in which the voices are summed
// changes from block to block. FluidSynth sums in double precision and
// hands out floats: sums in another order differ by about 1e-16 of their
// size, which rounds to the same float unless a sum lies that close to a
// rounding boundary, and then differs by one step of the float (2^-24 below
// full scale). The limiter after it is the same code on the same samples.
// Measured on the 47-note run (20 generations, 2 to 8 threads, repeated):
// not one sample differed. The tolerance allows a few such steps.
constexpr float ThreadingTolerance = 4.0f / (1 << 24);

// The 47-note run rendered on several threads sounds as on one.
TEST_P(OnSeveralThreads, SoundsAsRenderedOnOneThread)
{
    const ThreadsCase& c = GetParam();
    const Take take = makeTake({.generations = 20, .program = c.program, .everyNote = true});
    const std::atomic<bool> cancelled{false};
    const auto renderOn = [&](int threads, int& threadsWhileRendering) {
        recording::RenderedTake out;
        std::string problem;
        const auto length = recording::renderTake(
            take, liveOptions(),
            [&out](std::span<const float> samples) {
                out.samples.insert(out.samples.end(), samples.begin(), samples.end());
                return true;
            },
            [&threadsWhileRendering](double) { threadsWhileRendering = std::max(threadsWhileRendering, threadsNow()); },
            cancelled, problem, threads);
        EXPECT_TRUE(length) << problem;
        return out;
    };
    int alone = 0;
    int beside = 0;
    const recording::RenderedTake one = renderOn(1, alone);
    const recording::RenderedTake several = renderOn(c.renderThreads, beside);
    // Where /proc tells the threads (a bare chroot may have none), FluidSynth
    // started its own.
    if (alone > 0) {
        EXPECT_GE(beside, alone + c.renderThreads - 1) << "FluidSynth rendered on threads of its own";
    }
    ASSERT_EQ(several.samples.size(), one.samples.size());

    float largest = 0;
    std::size_t differing = 0;
    float peak = 0;
    for (std::size_t i = 0; i < one.samples.size(); ++i) {
        const float difference = std::abs(several.samples[i] - one.samples[i]);
        largest = std::max(largest, difference);
        differing += difference > 0 ? 1 : 0;
        peak = std::max(peak, std::abs(one.samples[i]));
    }
    std::printf("%s: %zu samples, peak %.3f, %zu differ, by %.3g at most\n", c.name, one.samples.size(),
                static_cast<double>(peak), differing, static_cast<double>(largest));
    EXPECT_GT(peak, 0.1f) << "the run sounds";
    EXPECT_LE(largest, ThreadingTolerance);
}

INSTANTIATE_TEST_SUITE_P(Takes, OnSeveralThreads,
                         ::testing::Values(ThreadsCase{"HarpsichordOnTwoThreads", Harpsichord, 2},
                                           ThreadsCase{"OrganOnTheMostThreads", ChurchOrgan, synth::MostRenderThreads}),
                         [](const auto& info) { return std::string(info.param.name); });

// A render stops at the first block once cancelled, or once what takes the
// blocks refuses one.
TEST(OfflineRenderOutcomes, StopsAtTheFirstBlockOnceCancelledOrRefused)
{
    if (liveOptions().soundFont.empty())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    const Take take = makeTake({});
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "refused");
        const std::atomic<bool> cancelled{cancel};
        std::string problem;
        int blocks = 0;
        const auto block = [&](std::span<const float> samples) {
            EXPECT_EQ(samples.size(), static_cast<std::size_t>(StreamBlock * recording::AudioChannels));
            return ++blocks < 3 || cancel;
        };
        EXPECT_FALSE(recording::renderTake(take, liveOptions(), block, nullptr, cancelled, problem));
        EXPECT_EQ(blocks, cancel ? 1 : 3);
        EXPECT_EQ(problem, "");
    }
}

// A synth without a soundfont renders nothing and says what is missing.
TEST(OfflineRenderOutcomes, WithoutASoundFontSaysWhatIsMissing)
{
    auto options = liveOptions();
    options.soundFont.clear();
    const std::atomic<bool> cancelled{false};
    std::string problem;
    int blocks = 0;
    EXPECT_FALSE(recording::renderTake(
        makeTake({}), options, [&](std::span<const float>) { return ++blocks > 0; }, nullptr, cancelled, problem));
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(problem, "no General MIDI soundfont is installed");
}

} // namespace
