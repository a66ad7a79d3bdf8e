// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The program thread pins what sounding notes play, so that FluidSynth lets
// no sample go on the thread that renders, and it holds the turn only for
// FluidSynth's calls: with the real FluidSynth and soundfont.

#include "midi/shortmessage.h"
#include "synth/fluidsynthoutput.h"
#include "synth/programloader.h"
#include "synth/synthturn.h"
#include "synth/voicesnapshot.h"
#include "tests/support/systemsoundfont.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr int Rate = 48000;
constexpr int Block = Rate / 100;

using Clock = std::chrono::steady_clock;

// FluidSynth says a debug line for every sample it lets go of; this counts
// them, on the thread that renders and elsewhere, while it lives.
class SampleUnloads {
public:
    SampleUnloads()
        : renderer_(std::this_thread::get_id())
        , previous_(fluid_set_log_function(FLUID_DBG, &SampleUnloads::log, this))
    {
    }
    ~SampleUnloads() { fluid_set_log_function(FLUID_DBG, previous_, nullptr); }
    SampleUnloads(const SampleUnloads&) = delete;
    SampleUnloads& operator=(const SampleUnloads&) = delete;

    int onRenderer() const { return onRenderer_.load(); }
    int elsewhere() const { return elsewhere_.load(); }
    void forget() { elsewhere_.store(0); }

private:
    static void log(int, const char* message, void* data)
    {
        auto* self = static_cast<SampleUnloads*>(data);
        if (std::strncmp(message, "Unloading sample", 16) != 0)
            return;
        (std::this_thread::get_id() == self->renderer_ ? self->onRenderer_ : self->elsewhere_).fetch_add(1);
    }

    std::thread::id renderer_;
    fluid_log_function_t previous_;
    std::atomic<int> onRenderer_{0}, elsewhere_{0};
};

struct Case {
    std::string name;
    // Sent first, until key 60 sounds; then the rest, until the instrument
    // that played it has been let go.
    std::vector<midi::MidiBytes> setUp, then;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

midi::MidiBytes message(std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0)
{
    return midi::makeMessage(status, data1, data2);
}

const std::vector<Case> Cases = {
    {"AChangeWhileANoteSounds", {message(0x90, 60, 100)}, {message(0xC0, 19), message(0x80, 60)}},
    // Bank 1 is not in the soundfont: FluidSynth plays bank 0's instrument,
    // which the program number asked for does not name.
    {"AChangeOfAnInstrumentPlayedInAnothersPlace",
     {message(0xB0, 0, 1), message(0xC0, 0), message(0x90, 60, 100)},
     {message(0xC0, 19), message(0x80, 60)}},
    {"AResetWhileANoteSounds", {message(0xC0, 19), message(0x90, 60, 100)}, {message(0xFF)}},
};

class NoSampleFreedOnTheRenderer : public test::WithSoundFont<Case> {};

TEST_P(NoSampleFreedOnTheRenderer, WhenTheNotesOfAnInstrumentLeftEnd)
{
    auto options = test::offlineSynthOptions(Rate);
    options.changeProgramsInBackground = true;
    const auto synth = synth::FluidSynthOutput::create(options);
    ASSERT_TRUE(synth->tellsVoices()) << synth->problem();
    SampleUnloads unloads;
    std::vector<float> left(Block), right(Block);
    // As a stream asks for blocks: the program thread loads beside it.
    const auto renderUntil = [&](const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!done() && Clock::now() < deadline) {
            synth->render(left.data(), right.data(), Block);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    for (const auto& m : GetParam().setUp)
        synth->send(m);
    ASSERT_TRUE(renderUntil([&] { return synth->channelOneVoices().sounding.test(60); }));
    unloads.forget();
    for (const auto& m : GetParam().then)
        synth->send(m);
    // The instrument left goes once its note has died, on the program
    // thread: FluidSynth says so for each of its samples.
    EXPECT_TRUE(renderUntil([&] { return synth->channelOneVoices().sounding.none() && unloads.elsewhere() > 0; }))
        << "samples let go elsewhere: " << unloads.elsewhere();
    EXPECT_EQ(unloads.onRenderer(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoSampleFreedOnTheRenderer, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return info.param.name; });

// The loader beside a test that is its audio thread: FluidSynth with the
// program's settings, the turn, the voices each block tells of. The
// soundfont is read through a link of its own, which a test can take away.
class LoaderBesideABlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::soundFont().empty())
            GTEST_SKIP() << "no General MIDI soundfont installed";
        folder_ = std::filesystem::temp_directory_path() / ("zandrel-pinning-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        link_ = folder_ / "font.sf2";
        std::filesystem::create_symlink(test::soundFont(), link_);
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", Rate);
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
        synth_ = new_fluid_synth(settings_);
        ASSERT_NE(fluid_synth_sfload(synth_, link_.c_str(), 1), FLUID_FAILED);
        const int polyphony = fluid_synth_get_polyphony(synth_);
        voices_.reserve(polyphony);
        loader_ = std::make_unique<synth::ProgramLoader>(turn_, true, true,
                                                         [this](const std::string& line) { said_.push_back(line); });
        loader_->attach(synth_, polyphony, link_.string(), &voices_);
    }

    void TearDown() override
    {
        if (loader_) {
            loader_->stop();
            loader_->releaseAll();
        }
        loader_.reset();
        if (synth_)
            delete_fluid_synth(synth_);
        if (settings_)
            delete_fluid_settings(settings_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // One block as the synth's renders it: with the turn, unless a change
    // loads or another thread holds it. Says whether it had the turn.
    bool block(const std::function<void()>& withTurn = {})
    {
        const bool turn = !loader_->loading() && turn_.tryTake();
        if (turn && withTurn)
            withTurn();
        fluid_synth_write_float(synth_, Block, left_.data(), 0, 1, right_.data(), 0, 1);
        for (const float sample : left_)
            peak_ = std::max(peak_, std::abs(sample));
        if (turn) {
            voices_.take(synth_);
            turn_.give();
        }
        return turn;
    }

    // A change as the synth hands it over: the sender's word, then a block
    // that meets it.
    void hand(const midi::MidiBytes& change)
    {
        loader_->expect();
        ASSERT_TRUE(block([&] { loader_->hand(change); }));
    }

    // Blocks on a 2 ms grid for that long, or until done says so.
    void renderFor(std::chrono::milliseconds length, const std::function<bool()>& done = {})
    {
        const auto end = Clock::now() + length;
        while (Clock::now() < end && !(done && done())) {
            block();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int channelProgram()
    {
        turn_.take();
        fluid_preset_t* preset = fluid_synth_get_channel_preset(synth_, 0);
        const int number = preset ? fluid_preset_get_num(preset) : -1;
        turn_.give();
        return number;
    }

    std::filesystem::path folder_, link_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    synth::SynthTurn turn_;
    synth::VoiceSnapshot voices_;
    std::unique_ptr<synth::ProgramLoader> loader_;
    std::vector<std::string> said_;
    std::vector<float> left_ = std::vector<float>(Block), right_ = std::vector<float>(Block);
    float peak_ = 0;
};

TEST_F(LoaderBesideABlock, TheSweepTakesTheTurnOnlyToLetAnInstrumentGo)
{
    // An organ note held through a change to the piano: the organ is kept,
    // and each sweep finds its note sounding in what the blocks told.
    ASSERT_TRUE(block([&] {
        fluid_synth_program_change(synth_, 0, 19);
        fluid_synth_noteon(synth_, 0, 60, 100);
    }));
    hand(midi::makeMessage(0xC0, 0));
    renderFor(std::chrono::seconds(10), [&] { return !loader_->loading(); });
    ASSERT_FALSE(loader_->loading());
    ASSERT_EQ(channelProgram(), 0);
    const std::uint64_t taken = turn_.takenElsewhere();
    renderFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(turn_.takenElsewhere(), taken) << "four sweeps, and the turn taken for them";

    // The note let go: once it has died, a sweep takes the turn and lets
    // the organ go.
    ASSERT_TRUE(block([&] { fluid_synth_noteoff(synth_, 0, 60); }));
    renderFor(std::chrono::seconds(10), [&] { return turn_.takenElsewhere() > taken; });
    EXPECT_GT(turn_.takenElsewhere(), taken);
}

TEST_F(LoaderBesideABlock, AChangeWhoseSamplesCannotBeReadWaitsWithoutTheTurnAndIsTriedAgain)
{
    const auto away = folder_ / "away.sf2";
    std::filesystem::rename(link_, away);
    const std::uint64_t taken = turn_.takenElsewhere();
    hand(midi::makeMessage(0xC0, 19));
    // Several tries, each failed: the change waits, the channel keeps its
    // piano, and the blocks are never kept from the turn meanwhile.
    renderFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(loader_->loading());
    EXPECT_EQ(turn_.takenElsewhere(), taken);

    std::filesystem::rename(away, link_);
    renderFor(std::chrono::seconds(10), [&] { return !loader_->loading(); });
    ASSERT_FALSE(loader_->loading());
    EXPECT_EQ(channelProgram(), 19);
    EXPECT_TRUE(said_.empty()) << said_.front();
    // Its samples were all read: the organ sounds.
    peak_ = 0;
    ASSERT_TRUE(block([&] { fluid_synth_noteon(synth_, 0, 60, 100); }));
    renderFor(std::chrono::milliseconds(300));
    EXPECT_GT(peak_, 0.01f);
}

TEST_F(LoaderBesideABlock, AChangeWhoseSamplesNeverComeIsGivenUpAndTheChannelKeepsItsInstrument)
{
    std::filesystem::remove(link_);
    hand(midi::makeMessage(0xC0, 19));
    // Every try, each after its pause, then the give-up: a deadline well
    // beyond what they take on a busy machine.
    renderFor(std::chrono::seconds(10), [&] { return !loader_->loading(); });
    ASSERT_FALSE(loader_->loading());
    EXPECT_EQ(channelProgram(), 0);
    ASSERT_EQ(said_.size(), 1u);
    EXPECT_NE(said_.front().find("program 19"), std::string::npos) << said_.front();
}

} // namespace
