// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "synth/programloader.h"

#include "synth/synthcommand.h"

#include <fcntl.h>
#include <fluidsynth.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace synth {

namespace {

using Clock = std::chrono::steady_clock;

// How often the program thread looks whether the notes of the instruments it
// keeps have died away: a release lasts a second or more.
constexpr auto KeptProgramsCheck = std::chrono::milliseconds(250);
// The audio thread's hand-over only sets an atomic, so the program thread
// looks for it while a change the sender announced has not come: every
// 100 us at first (the audio thread meets the change within a block or two,
// and what was sent after it waits meanwhile), then every millisecond (a
// backlog ahead of it); after two seconds without one, the changes
// announced went in elsewhere (a flush, the keeper without sound). Without
// any, it looks now and then, for one a stalled stream met late.
constexpr auto HandOverFirstLook = std::chrono::microseconds(100);
constexpr auto HandOverFirstWatch = std::chrono::milliseconds(20);
constexpr auto HandOverLook = std::chrono::milliseconds(1);
constexpr auto HandOverWatch = std::chrono::seconds(2);
constexpr auto IdleLook = std::chrono::seconds(1);

// Allocations from this size up get mappings of their own, which free()
// hands back to the system at once. The C library would otherwise raise its
// threshold to the size of the first such block freed and keep every later
// one in its heap: an instrument's samples, tens to hundreds of kilobytes
// each, would stay in the program's memory after it was let go.
constexpr int OwnMappingFrom = 64 * 1024;

// The drum kits' bank, where FluidSynth looks on a drum channel, falling back
// to its first kit; elsewhere it falls back to bank 0.
constexpr int DrumBank = 128;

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

void giveSamplesTheirOwnMappings()
{
    // Before the first sample is read. A C library that refuses leaves its
    // own threshold, which only keeps more memory; so the answer is not kept.
    static std::once_flag once;
    std::call_once(once, [] { [[maybe_unused]] const int set = mallopt(M_MMAP_THRESHOLD, OwnMappingFrom); });
}

KeptPrograms::Program programOf(fluid_preset_t* preset)
{
    return {fluid_sfont_get_id(fluid_preset_get_sfont(preset)), fluid_preset_get_banknum(preset),
            fluid_preset_get_num(preset)};
}

} // namespace

ProgramLoader::ProgramLoader(SynthTurn& turn, bool dynamicSampleLoading, bool inBackground, Report report)
    : turn_(turn)
    , dynamicSampleLoading_(dynamicSampleLoading)
    , report_(std::move(report))
{
    giveSamplesTheirOwnMappings();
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
    expected_.release();
    thread_.join();
}

void ProgramLoader::attach(fluid_synth_t* synth, int polyphony, const std::string& soundFont,
                           const VoiceSnapshot* voices)
{
    synth_ = synth;
    soundFont_ = soundFont;
    voices_ = voices;
    voiceList_.assign(static_cast<std::size_t>(polyphony < 1 ? 1 : polyphony) + 1, nullptr);
    sounding_.reserve(voiceList_.size());
}

void ProgramLoader::expect()
{
    if (!thread_.joinable())
        return;
    announced_.fetch_add(1, std::memory_order_release);
    expected_.release();
}

void ProgramLoader::hand(const midi::MidiBytes& change) noexcept
{
    request_ = change;
    // Below none for a moment when the block met the change before the
    // sender announced it.
    announced_.fetch_sub(1, std::memory_order_relaxed);
    handed_.store(true, std::memory_order_release);
}

void ProgramLoader::run()
{
    // Since when the thread watches for the changes announced: the last
    // announcement or hand-over.
    auto watchSince = Clock::time_point{};
    auto nextSweep = Clock::now() + KeptProgramsCheck;
    while (!stop_.load(std::memory_order_acquire)) {
        if (handed_.load(std::memory_order_acquire)) {
            load();
            watchSince = Clock::now();
            continue;
        }
        const auto now = Clock::now();
        // Between changes, the instruments kept for their notes are let go
        // of once those have died away.
        const bool keeping = keeping_.load(std::memory_order_acquire);
        if (!keeping) {
            nextSweep = now + KeptProgramsCheck;
        } else if (now >= nextSweep) {
            sweep();
            nextSweep = now + KeptProgramsCheck;
            continue;
        }
        while (expected_.try_acquire())
            watchSince = now;
        if (announced_.load(std::memory_order_acquire) > 0) {
            if (now - watchSince < HandOverWatch) {
                std::this_thread::sleep_for(now - watchSince < HandOverFirstWatch ? HandOverFirstLook : HandOverLook);
                continue;
            }
            announced_.store(0, std::memory_order_release);
        }
        const auto until = keeping ? std::min(now + IdleLook, nextSweep) : now + IdleLook;
        if (expected_.try_acquire_until(until))
            watchSince = Clock::now();
    }
}

void ProgramLoader::load()
{
    const midi::MidiBytes change = request_;
    Missing missing;
    for (int tried = 1;; ++tried) {
        Outcome outcome = Outcome::NotPinned;
        if (soundFontReadable()) {
            const HeldTurn turn(turn_);
            outcome = attempt(change, missing);
        }
        if (outcome == Outcome::Done || stop_.load(std::memory_order_acquire))
            break;
        if (tried == Tries) {
            giveUp(change);
            break;
        }
        // Without the turn: the blocks render on meanwhile, and what was
        // sent after the change waits.
        std::this_thread::sleep_for(RetryPause);
    }
    handed_.store(false, std::memory_order_release);
    tell(missing);
}

void ProgramLoader::apply(const midi::MidiBytes& change)
{
    Missing missing;
    for (int tried = 1; !soundFontReadable() || attempt(change, missing) == Outcome::NotPinned; ++tried) {
        if (tried == Tries) {
            giveUp(change);
            break;
        }
        std::this_thread::sleep_for(RetryPause);
    }
    tell(missing);
}

ProgramLoader::Outcome ProgramLoader::attempt(const midi::MidiBytes& change, Missing& missing)
{
    if (!synth_)
        return Outcome::Done;
    if (change.status() == midi::byteOf(midi::System::Reset))
        return reset();
    if (midi::isKind(change, midi::Status::ProgramChange))
        return this->change(midi::channelOf(change.status()), change.data1(), missing);
    return Outcome::Done;
}

ProgramLoader::Outcome ProgramLoader::change(int channel, int program, Missing& missing)
{
    if (!dynamicSampleLoading_) {
        if (fluid_synth_program_change(synth_, channel, program) == FLUID_OK)
            findMissing(channel, program, missing);
        return Outcome::Done;
    }
    // The instrument FluidSynth will choose, as it chooses it: the bank the
    // channel asks for, else its fallback. Pinned first, it is read in here,
    // and a read that fails leaves the channel as it was, to be tried again.
    std::optional<KeptPrograms::Program> chosen;
    int font = 0, bank = 0, number = 0;
    fluid_sfont_t* soundFont = fluid_synth_get_sfont(synth_, 0);
    if (soundFont && fluid_synth_get_program(synth_, channel, &font, &bank, &number) == FLUID_OK) {
        fluid_preset_t* preset = fluid_sfont_get_preset(soundFont, bank, program);
        if (!preset)
            preset = bank == DrumBank ? fluid_sfont_get_preset(soundFont, DrumBank, 0)
                                      : fluid_sfont_get_preset(soundFont, 0, program);
        if (preset)
            chosen = programOf(preset);
    }
    const std::lock_guard lock(keptLock_);
    bool pinnedChosen = false;
    if (chosen && !kept_.kept(*chosen)) {
        if (fluid_synth_pin_preset(synth_, chosen->soundFont, chosen->bank, chosen->number) != FLUID_OK)
            return Outcome::NotPinned;
        pinnedChosen = true;
    }
    if (!keepLeftProgram(channel)) {
        if (pinnedChosen)
            unpin(*chosen);
        return Outcome::NotPinned;
    }
    if (fluid_synth_program_change(synth_, channel, program) == FLUID_OK)
        findMissing(channel, program, missing);
    else
        missing = {Missing::Found::ChangeFailed, channel, program, bank, 0, {}};
    // The channel holds it now; kept for notes of its own, it stays pinned.
    if (pinnedChosen && !kept_.kept(*chosen))
        unpin(*chosen);
    releaseKeptPrograms();
    return Outcome::Done;
}

ProgramLoader::Outcome ProgramLoader::reset()
{
    // A reset chooses every channel's first instrument again and ends every
    // note: what those notes play is pinned first, as for a program change.
    if (dynamicSampleLoading_) {
        const std::lock_guard lock(keptLock_);
        const int channels = std::min(fluid_synth_count_midi_channels(synth_), KeptPrograms::Channels);
        for (int channel = 0; channel < channels; ++channel)
            if (!keepLeftProgram(channel))
                return Outcome::NotPinned;
    }
    // The synth answers FLUID_FAILED only for a synth it does not have.
    [[maybe_unused]] const int reset = fluid_synth_system_reset(synth_);
    if (dynamicSampleLoading_) {
        const std::lock_guard lock(keptLock_);
        releaseKeptPrograms();
    }
    return Outcome::Done;
}

bool ProgramLoader::soundFontReadable() const
{
    // A soundfont that cannot be opened fails the pin of an instrument not
    // yet read; FluidSynth then has counted some of its samples as chosen
    // without reading them, and would never read those. So the file is
    // opened here first, and the pin waits for it.
    if (!dynamicSampleLoading_ || soundFont_.empty())
        return true;
    const int file = ::open(soundFont_.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    ::close(file);
    return true;
}

void ProgramLoader::findMissing(int channel, int program, Missing& missing)
{
    // A soundfont that is not the General MIDI one may lack the instrument:
    // FluidSynth then plays another in its place, or nothing at all. What is
    // found is said once the turn is given back.
    int soundFont = 0, bank = 0, number = 0;
    if (fluid_synth_get_program(synth_, channel, &soundFont, &bank, &number) != FLUID_OK)
        return;
    fluid_preset_t* preset = fluid_synth_get_channel_preset(synth_, channel);
    if (preset && fluid_preset_get_num(preset) == program && fluid_preset_get_banknum(preset) == bank)
        return;
    if (!preset) {
        missing = {Missing::Found::Nothing, channel, program, bank, 0, {}};
        return;
    }
    const char* name = fluid_preset_get_name(preset);
    missing = {Missing::Found::Another, channel, program, bank, fluid_preset_get_num(preset), name ? name : "another"};
}

void ProgramLoader::tell(const Missing& missing)
{
    using Found = Missing::Found;
    if (missing.found == Found::Asked)
        return;
    const std::string where = "channel " + std::to_string(missing.channel + 1);
    if (missing.found == Found::ChangeFailed) {
        report_("the change to program " + std::to_string(missing.program) + " on " + where + " failed");
        return;
    }
    const std::string asked = "the soundfont " + soundFont_ + " has no instrument for program "
        + std::to_string(missing.program)
        + (missing.bank != 0 ? " of bank " + std::to_string(missing.bank) : std::string());
    if (missing.found == Found::Nothing)
        report_(asked + "; " + where + " plays nothing");
    else
        report_(asked + "; " + where + " plays " + missing.playedName + " (program "
                + std::to_string(missing.playedNumber) + ") in its place");
}

void ProgramLoader::giveUp(const midi::MidiBytes& change)
{
    if (change.status() == midi::byteOf(midi::System::Reset)) {
        report_("the instruments of a reset could not be read from the soundfont " + soundFont_
                + "; the channels keep theirs");
        return;
    }
    report_("the instrument of program " + std::to_string(change.data1()) + " could not be read from the soundfont "
            + soundFont_ + "; channel " + std::to_string(midi::channelOf(change.status()) + 1) + " keeps its own");
}

// With the turn and keptLock_, before the channel's program changes; says
// whether what its notes play is pinned, and the change may go on. Pinning is
// what keeps the frees off the audio thread: FluidSynth lets a sample go when
// its last voice ends and no chosen or pinned instrument uses it, and a voice
// ends where the next FluidSynth call is made, mostly on the audio thread
// (every block lists the voices). Pinned, the sample stays until unpin() lets
// it go here.
bool ProgramLoader::keepLeftProgram(int channel)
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
    std::sort(sounding.begin(), sounding.end());
    const auto own = kept_.ownNotes(channel, sounding);
    // The instrument the channel plays, as FluidSynth chose it (which is not
    // the program asked for when the soundfont lacks that).
    fluid_preset_t* preset = own.empty() ? nullptr : fluid_synth_get_channel_preset(synth_, channel);
    if (preset) {
        const KeptPrograms::Program program = programOf(preset);
        if (!kept_.kept(program)
            && fluid_synth_pin_preset(synth_, program.soundFont, program.bank, program.number) != FLUID_OK)
            return false;
        kept_.keep(program, own);
        keeping_.store(true, std::memory_order_release);
    }
    kept_.leave(channel, std::move(sounding));
    return true;
}

void ProgramLoader::sweep()
{
    // The look is made on the voices the last block told of, without the
    // turn; only a program that seems to be done takes it, and FluidSynth's
    // own list then says for sure (voices told of as gone may not have been
    // retired yet).
    if (voices_) {
        voices_->voices(sounding_);
        const std::lock_guard lock(keptLock_);
        if (!kept_.anyEnded([&](KeptPrograms::VoiceId voice) {
                return std::binary_search(sounding_.begin(), sounding_.end(), voice);
            }))
            return;
    }
    const HeldTurn turn(turn_);
    const std::lock_guard lock(keptLock_);
    releaseKeptPrograms();
}

// With the turn and keptLock_.
void ProgramLoader::releaseKeptPrograms()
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
}

void ProgramLoader::releaseAll()
{
    if (!synth_)
        return;
    const std::lock_guard lock(keptLock_);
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
