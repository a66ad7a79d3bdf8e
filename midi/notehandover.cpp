// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "midi/notehandover.h"

#include "midi/inputparser.h"

#include <algorithm>
#include <optional>

#include <sys/eventfd.h>
#include <unistd.h>

namespace midi {

namespace {

// The kinds that keep their newest value, in the order of the writer's notes
// and of the values set aside. The four registered-parameter controllers come
// together, the selectors first.
constexpr std::array<Controller, 8> ValueControllers = {
    Controller::Modulation,      Controller::Volume,        Controller::Pan,       Controller::Expression,
    Controller::ParameterCoarse, Controller::ParameterFine, Controller::DataEntry, Controller::DataEntryFine,
};
constexpr std::size_t FirstParameter = 4;
constexpr std::size_t FirstDataEntry = 6;
constexpr std::size_t BendKind = 8;
constexpr std::size_t PressureKind = 9;
constexpr std::size_t ProgramKind = 10;
static_assert(ProgramKind + 1 == NoteHandOver::ValueKinds);

constexpr std::array<Controller, NoteHandOver::PedalCount> Pedals = {
    Controller::Sustain,
    Controller::Sostenuto,
    Controller::Soft,
};
constexpr std::array<Controller, NoteHandOver::ModeCount> Modes = {
    Controller::AllSoundOff,
    Controller::ResetAllControllers,
    Controller::AllNotesOff,
};
constexpr std::size_t ResetMode = 1;

bool isParameter(std::size_t kind)
{
    return kind >= FirstParameter && kind < BendKind;
}

// What Reset All Controllers sets back; volume, pan and the program stay.
bool isReset(std::size_t kind)
{
    return kind == 0 || kind == 3 || isParameter(kind) || kind == BendKind || kind == PressureKind;
}

template<std::size_t N>
std::optional<std::size_t> indexOf(const std::array<Controller, N>& controllers, std::uint8_t number)
{
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::uint8_t>(controllers[i]) == number)
            return i;
    return std::nullopt;
}

std::uint32_t pack(const MidiBytes& message)
{
    return message.packed();
}

MidiBytes unpack(std::uint32_t word)
{
    return makeMessage(static_cast<std::uint8_t>(word & 0xFF), static_cast<std::uint8_t>(word >> 8 & 0x7F),
                       static_cast<std::uint8_t>(word >> 16 & 0x7F));
}

// A value set aside: the message, the place in the ring it came before (16
// bits are plenty, as the reader is never a ring's length behind it) and its
// turn among the others set aside.
std::uint64_t asideWord(std::uint32_t word, std::size_t position, std::uint32_t turn)
{
    return std::uint64_t{word & 0xFF'FFFFu} | std::uint64_t{position & 0xFFFFu} << 24
        | std::uint64_t{turn & 0xFF'FFFFu} << 40;
}

std::uint32_t asideMessage(std::uint64_t aside)
{
    return static_cast<std::uint32_t>(aside & 0xFF'FFFFu);
}

bool comesBefore(std::uint64_t aside, std::size_t position)
{
    const auto came = static_cast<std::uint16_t>(aside >> 24 & 0xFFFFu);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(came - static_cast<std::uint16_t>(position))) <= 0;
}

std::uint32_t turnOf(std::uint64_t aside)
{
    return static_cast<std::uint32_t>(aside >> 40 & 0xFF'FFFFu);
}

} // namespace

NoteHandOver::NoteHandOver()
    : wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

NoteHandOver::~NoteHandOver()
{
    if (wake_ >= 0)
        close(wake_);
}

void NoteHandOver::push(const MidiBytes& message)
{
    const std::uint32_t word = pack(message);
    switch (kindOf(message)) {
    case Status::NoteOff:
    case Status::NoteOn:
        pushNote(word, message);
        return;
    case Status::ControlChange:
        if (const auto pedal = indexOf(Pedals, message.data1()))
            pushPedal(word, *pedal, isDown(message.data2()));
        else if (const auto mode = indexOf(Modes, message.data1()))
            pushMode(word, *mode);
        else if (const auto kind = indexOf(ValueControllers, message.data1()))
            pushValue(word, *kind);
        return;
    case Status::ProgramChange:
        pushValue(word, ProgramKind);
        return;
    case Status::ChannelPressure:
        pushValue(word, PressureKind);
        return;
    case Status::PitchBend:
        pushValue(word, BendKind);
        return;
    case Status::PolyPressure: // nothing the parser gives
        return;
    }
}

void NoteHandOver::pushNote(std::uint32_t word, const MidiBytes& message)
{
    const std::size_t note = message.data1() & 0x7F;
    const bool on = isKind(message, Status::NoteOn);
    const bool owed = !on && owed_[note];
    if (!ring_.hasRoom(owed)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    put(word, owed, nullptr);
    owed_[note] = on;
}

void NoteHandOver::pushPedal(std::uint32_t word, std::size_t pedal, bool down)
{
    Waiting& waiting = pedals_[pedal];
    // On the side the pedal is on already, only its newest value matters.
    if (down == pressed_[pedal] && waiting.position >= afterMode_ && merge(waiting, word))
        return;
    const bool owed = !down && pressed_[pedal];
    if (!ring_.hasRoom(owed)) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    put(word, owed, &waiting);
    pressed_[pedal] = down;
}

void NoteHandOver::pushMode(std::uint32_t word, std::size_t mode)
{
    // The same message again with nothing it could act on since the one
    // still waiting (only note-offs, pedal releases and other channel-mode
    // messages came between) does what that one will do.
    Waiting& waiting = modes_[mode];
    if (waiting.position >= afterDroppable_ && merge(waiting, word)) {
        if (mode == ResetMode) {
            // What it resets and was set aside since the one waiting came
            // before it now, and is reset.
            for (std::size_t kind = 0; kind < ValueKinds; ++kind)
                if (isReset(kind))
                    takeOver(kind, 0);
        }
        return;
    }
    if (!ring_.hasRoom(true)) { // the kept places are there for it: never
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    put(word, true, &waiting);
    afterMode_ = waiting.position + 1;
    if (mode == ResetMode)
        pressed_.fill(false);
}

void NoteHandOver::pushValue(std::uint32_t word, std::size_t kind)
{
    const bool parameter = isParameter(kind);
    Waiting& waiting = values_[kind];
    const bool inOrder = !parameter || (parameterInRing_ && waiting.position == lastParameter_);
    if (inOrder && waiting.position >= afterMode_ && merge(waiting, word))
        return;
    // While registered-parameter messages wait beside the ring, the others
    // wait there too, so that they keep their order.
    if (ring_.hasRoom(false) && !(parameter && parametersAside())) {
        // A value set aside before this one is older: this one takes over.
        takeOver(kind, 0);
        put(word, false, &waiting);
        if (parameter) {
            lastParameter_ = waiting.position;
            parameterInRing_ = true;
        }
        return;
    }
    setAside(word, kind);
    if (parameter) {
        parameterInRing_ = false;
        // A new parameter selected: the data entry set aside before it was
        // for the parameter selected before, and must not reach this one.
        if (kind < FirstDataEntry)
            for (std::size_t entry = FirstDataEntry; entry < BendKind; ++entry)
                takeOver(entry, 0);
    }
}

void NoteHandOver::put(std::uint32_t word, bool owed, Waiting* waiting)
{
    const std::size_t place = ring_.end();
    ring_.put(word, owed); // the caller found it room
    if (!owed)
        afterDroppable_ = place + 1;
    if (waiting)
        *waiting = {place, word};
    wakeReader();
}

bool NoteHandOver::merge(Waiting& waiting, std::uint32_t word)
{
    // A place the reader has taken, or the writer has come round to again,
    // holds no longer what was put there.
    if (!ring_.replace(waiting.position, waiting.word, word)) {
        waiting.word = 0;
        return false;
    }
    waiting.word = word;
    merged_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void NoteHandOver::setAside(std::uint32_t word, std::size_t kind)
{
    takeOver(kind, asideWord(word, ring_.end(), ++asideCount_));
    wakeReader();
}

void NoteHandOver::takeOver(std::size_t kind, std::uint64_t aside)
{
    // What the reader has not taken yet is replaced.
    if (aside_[kind].exchange(aside, std::memory_order_acq_rel) != 0)
        merged_.fetch_add(1, std::memory_order_relaxed);
}

bool NoteHandOver::parametersAside() const
{
    for (std::size_t kind = FirstParameter; kind < BendKind; ++kind)
        if (aside_[kind].load(std::memory_order_acquire) != 0)
            return true;
    return false;
}

void NoteHandOver::wakeReader()
{
    if (!wakePending_.exchange(true, std::memory_order_acq_rel)) {
        const std::uint64_t one = 1;
        // It fails only when the counter is full, and then the reader is
        // woken already: the failure is ignored here, on purpose.
        [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    }
}

void NoteHandOver::drain(const std::function<void(const MidiBytes&)>& play)
{
    // The counter is read before the flag is cleared: a push between the two
    // then writes it again, and no wake-up is lost. Clearing it by exchange
    // also makes every push that found it set visible below. An empty counter
    // (a wake-up taken already) is no failure: it is ignored here.
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
    wakePending_.exchange(false, std::memory_order_acq_rel);

    ring_.take(Capacity, [&](std::uint32_t word, std::size_t place) {
        playSetAside(place, play);
        const MidiBytes message = unpack(word);
        if (isKind(message, Status::NoteOff) || isKind(message, Status::NoteOn))
            played_[message.data1()] = isKind(message, Status::NoteOn);
        else if (isControl(message, Controller::AllNotesOff) || isControl(message, Controller::AllSoundOff))
            played_.fill(false);
        play(message);
        return true;
    });
    playSetAside(ring_.front(), play);
}

void NoteHandOver::playSetAside(std::size_t position, const std::function<void(const MidiBytes&)>& play)
{
    struct Found {
        std::size_t kind;
        std::uint64_t aside;
    };
    std::array<Found, ValueKinds> found{};
    std::size_t count = 0;
    for (std::size_t kind = 0; kind < ValueKinds; ++kind) {
        const std::uint64_t aside = aside_[kind].load(std::memory_order_acquire);
        if (aside != 0 && comesBefore(aside, position))
            found[count++] = {kind, aside};
    }
    if (count == 0)
        return;
    std::sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count), [](const Found& a, const Found& b) {
        return static_cast<std::int32_t>((turnOf(a.aside) - turnOf(b.aside)) << 8) < 0;
    });
    for (std::size_t i = 0; i < count; ++i) {
        // The writer may have put a newer one in its place, or one into the
        // ring that takes over: then this one is not played.
        std::uint64_t expected = found[i].aside;
        if (aside_[found[i].kind].compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
            play(unpack(asideMessage(found[i].aside)));
    }
}

void NoteHandOver::release(const std::function<void(const MidiBytes&)>& play)
{
    for (std::size_t note = 0; note < NoteCount; ++note) {
        if (played_[note]) {
            played_[note] = false;
            play(makeMessage(statusByte(Status::NoteOff), static_cast<std::uint8_t>(note), DefaultReleaseVelocity));
        }
    }
}

} // namespace midi
