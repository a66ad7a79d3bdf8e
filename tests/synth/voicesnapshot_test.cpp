// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/voicesnapshot.h"
#include "tests/support/systemsoundfont.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// One thread tells of blocks as the audio thread does, every other one with
// an organ chord that spans both words of the keys (60 and 70) and every
// other one at rest; another reads all the while. Whatever it reads is one
// block's: the chord whole or none of it, with the count of that block (odd
// with the chord) and all of its voices or none.
TEST(VoiceSnapshot, AReaderNeverSeesTwoBlocksAtOnce)
{
    if (test::soundFont().empty())
        GTEST_SKIP() << "no General MIDI soundfont installed";
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    ASSERT_NE(fluid_synth_sfload(synth, test::soundFont().c_str(), 1), FLUID_FAILED);
    fluid_synth_program_change(synth, 0, 19);
    fluid_synth_noteon(synth, 0, 60, 100);
    fluid_synth_noteon(synth, 0, 70, 100);
    const auto chordVoices = static_cast<std::size_t>(fluid_synth_get_active_voice_count(synth));
    ASSERT_GE(chordVoices, 2u);

    synth::VoiceSnapshot snapshot;
    snapshot.reserve(fluid_synth_get_polyphony(synth));
    constexpr std::uint64_t Blocks = 100000;
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> written{0};
    std::thread writer([&] {
        for (std::uint64_t block = 0; !done.load(); ++block) {
            if (block % 2 == 0)
                snapshot.take(synth);
            else
                snapshot.rest();
            written.store(block + 1);
        }
    });
    int torn = 0, chords = 0, reads = 0;
    std::vector<synth::VoiceSnapshot::VoiceId> ids;
    while (written.load() < 2)
        std::this_thread::yield();
    for (; written.load() < Blocks; ++reads) {
        const auto voices = snapshot.read();
        const bool withChord = voices.blocks % 2 == 1;
        if (voices.sounding.test(60) != withChord || voices.sounding.test(70) != withChord
            || voices.sounding.count() != (withChord ? 2u : 0u))
            ++torn;
        const std::uint64_t blocks = snapshot.voices(ids);
        if (ids.size() != (blocks % 2 == 1 ? chordVoices : 0u))
            ++torn;
        chords += withChord ? 1 : 0;
    }
    done.store(true);
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // The reads met the writer at work, on either kind of block.
    EXPECT_GT(chords, 0);
    EXPECT_LT(chords, reads);
    EXPECT_EQ(snapshot.read().blocks, written.load());
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}

} // namespace
