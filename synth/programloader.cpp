// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/programloader.h"

#include "synth/synthcommand.h"

#include <fluidsynth.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>

namespace synth {

namespace {

// How often the program thread looks whether the notes of the instruments it
// keeps have died away: a release lasts a second or more.
constexpr auto KeptProgramsCheck = std::chrono::milliseconds(250);

// The program thread's name, as tools (top, perf, gdb) list the threads.
constexpr const char* ProgramThreadName = "zandrel-program";

// The audio thread wakes the program thread when it hands it a program
// change, and the window's thread is often on the same CPU. As an ordinary
// thread the program thread would preempt whichever it woke beside; a batch
// thread has the same share of the CPU but does not preempt when it wakes: it
// waits for a free CPU or for the scheduler's next turn. Neither setting is
// needed for the loads to be right, so a failure (a sandbox that forbids
// them) leaves the thread as it is and is not reported, here and only here.
void runAsBatchThread(std::thread& thread)
{
    const sched_param none{};
    [[maybe_unused]] const int scheduled = pthread_setschedparam(thread.native_handle(), SCHED_BATCH, &none);
    [[maybe_unused]] const int named = pthread_setname_np(thread.native_handle(), ProgramThreadName);
}

} // namespace

ProgramLoader::ProgramLoader(SynthTurn& turn, bool dynamicSampleLoading, bool inBackground, Report report)
    : turn_(turn)
    , dynamicSampleLoading_(dynamicSampleLoading)
    , report_(std::move(report))
{
    if (!inBackground)
        return;
    thread_ = std::thread([this] { run(); });
    runAsBatchThread(thread_);
}

ProgramLoader::~ProgramLoader()
{
    stop();
}

void ProgramLoader::stop()
{
    if (!thread_.joinable())
        return;
    stop_.store(true, std::memory_order_release);
    work_.release();
    thread_.join();
}

void ProgramLoader::attach(fluid_synth_t* synth, int polyphony, const std::string& soundFont)
{
    synth_ = synth;
    soundFont_ = soundFont;
    voiceList_.assign(static_cast<std::size_t>(polyphony < 1 ? 1 : polyphony) + 1, nullptr);
}

void ProgramLoader::hand(const midi::MidiBytes& change) noexcept
{
    request_ = change;
    handed_.store(true, std::memory_order_release);
    work_.release();
}

void ProgramLoader::run()
{
    for (;;) {
        // Between changes, the instruments kept for their notes are let go
        // of once those have died away.
        bool woken = true;
        if (keeping_.load(std::memory_order_acquire))
            woken = work_.try_acquire_for(KeptProgramsCheck);
        else
            work_.acquire();
        if (stop_.load(std::memory_order_acquire))
            return;
        if (handed_.load(std::memory_order_acquire)) {
            {
                const HeldTurn turn(turn_);
                apply(request_);
            }
            handed_.store(false, std::memory_order_release);
            trimHeap();
            continue;
        }
        if (woken)
            continue;
        bool released = false;
        {
            const HeldTurn turn(turn_);
            released = releaseKeptPrograms();
        }
        if (released)
            trimHeap();
    }
}

void ProgramLoader::trimHeap()
{
    // The old instrument's samples have just been let go of. They were large
    // blocks that the allocator keeps for itself unless told otherwise;
    // handing the free memory back keeps the program's size to the
    // instruments in use. It frees nothing that is used, so its answer
    // (whether any memory went back) does not matter.
    [[maybe_unused]] const int trimmed = malloc_trim(0);
}

void ProgramLoader::apply(const midi::MidiBytes& change)
{
    if (!synth_)
        return;
    if (change.status() == midi::byteOf(midi::System::Reset)) {
        // Every channel gets its first instrument again; the synth answers
        // FLUID_FAILED only for a synth it does not have.
        [[maybe_unused]] const int reset = fluid_synth_system_reset(synth_);
        return;
    }
    if (midi::isKind(change, midi::Status::ProgramChange))
        this->change(midi::channelOf(change.status()), change.data1());
}

void ProgramLoader::change(int channel, int program)
{
    if (dynamicSampleLoading_)
        keepLeftProgram(channel);
    if (fluid_synth_program_change(synth_, channel, program) != FLUID_OK) {
        report_("the change to program " + std::to_string(program) + " on channel " + std::to_string(channel + 1)
                + " failed");
    } else {
        tellMissing(channel, program);
    }
    if (dynamicSampleLoading_)
        releaseKeptPrograms();
}

void ProgramLoader::tellMissing(int channel, int program)
{
    // A soundfont that is not the General MIDI one may lack the instrument:
    // FluidSynth then plays another in its place, or nothing at all.
    int soundFont = 0, bank = 0, number = 0;
    if (fluid_synth_get_program(synth_, channel, &soundFont, &bank, &number) != FLUID_OK)
        return;
    fluid_preset_t* preset = fluid_synth_get_channel_preset(synth_, channel);
    const std::string asked = "the soundfont " + soundFont_ + " has no instrument for program "
        + std::to_string(program) + (bank != 0 ? " of bank " + std::to_string(bank) : std::string());
    const std::string where = "channel " + std::to_string(channel + 1);
    if (!preset) {
        report_(asked + "; " + where + " plays nothing");
    } else if (fluid_preset_get_num(preset) != program || fluid_preset_get_banknum(preset) != bank) {
        const char* name = fluid_preset_get_name(preset);
        report_(asked + "; " + where + " plays " + (name ? name : "another") + " (program "
                + std::to_string(fluid_preset_get_num(preset)) + ") in its place");
    }
}

// Before the channel's program changes.
void ProgramLoader::keepLeftProgram(int channel)
{
    // Voice ids are written only when a note starts, and no note goes into
    // the synth while its program changes; so they may be read here.
    fluid_synth_get_voicelist(synth_, voiceList_.data(), static_cast<int>(voiceList_.size()) - 1, -1);
    std::vector<KeptPrograms::VoiceId> sounding;
    for (const fluid_voice_t* voice : voiceList_) {
        if (!voice)
            break;
        sounding.push_back(fluid_voice_get_id(voice));
    }
    const auto own = kept_.leave(channel, std::move(sounding));
    if (own.empty() || !fluid_synth_get_channel_preset(synth_, channel))
        return;
    KeptPrograms::Program program;
    if (fluid_synth_get_program(synth_, channel, &program.soundFont, &program.bank, &program.number) != FLUID_OK)
        return;
    // An instrument that cannot be pinned is left as FluidSynth leaves it:
    // its sounding notes keep their own samples.
    if (!kept_.kept(program)
        && fluid_synth_pin_preset(synth_, program.soundFont, program.bank, program.number) != FLUID_OK)
        return;
    kept_.keep(program, own);
    keeping_.store(true, std::memory_order_release);
}

// With the turn; says whether it let any instrument go.
bool ProgramLoader::releaseKeptPrograms()
{
    fluid_voice_t* found[1] = {nullptr};
    const auto released = kept_.release([&](KeptPrograms::VoiceId voice) {
        found[0] = nullptr;
        fluid_synth_get_voicelist(synth_, found, 1, static_cast<int>(voice));
        return found[0] != nullptr;
    });
    for (const auto& program : released)
        unpin(program);
    keeping_.store(!kept_.empty(), std::memory_order_release);
    return !released.empty();
}

void ProgramLoader::releaseAll()
{
    if (!synth_)
        return;
    for (const auto& program : kept_.releaseAll())
        unpin(program);
    keeping_.store(false, std::memory_order_release);
}

void ProgramLoader::unpin(const KeptPrograms::Program& program)
{
    // A program kept was pinned, so it can be unpinned; were it not, nothing
    // here could do more about it. So the result is not kept, here only.
    [[maybe_unused]] const int unpinned
        = fluid_synth_unpin_preset(synth_, program.soundFont, program.bank, program.number);
}

} // namespace synth
