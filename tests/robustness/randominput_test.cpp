// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completingcombobox.h"
#include "app/controltable.h"
#include "app/midiinput.h"
#include "midi/clockport.h"
#include "midi/inputparser.h"
#include "midi/instruments.h"
#include "tests/robustness/driving.h"
#include "tests/robustness/probes.h"
#include "tests/support/formfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPixmapCache>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using test::CarelessHand;
using test::FormFixture;

namespace {

// How long the session is: enough actions for tens of thousands of input
// events, few enough for well under a minute in the sanitizer build.
constexpr int SessionActions = 12000;
// A bound on the whole session; past it the window is closed and the test
// fails, rather than hanging.
constexpr int SessionLimitMs = 150000;

// The seed of the session's actions. The same seed gives the same actions in
// the same order; where each one lands in a run's pauses follows the clock.
std::uint64_t sessionSeed()
{
    if (const char* text = std::getenv("ZANDREL_SEED"); text && *text)
        return std::strtoull(text, nullptr, 0);
    std::random_device device;
    return (std::uint64_t{device()} << 32) | device();
}

// The session's seed, said with how to replay the bytes of what it names.
std::uint64_t announcedSeed(const char* what)
{
    const std::uint64_t seed = sessionSeed();
    std::printf("random %s seed %llu (ZANDREL_SEED=%llu replays its bytes)\n", what,
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    return seed;
}

// QTest warns about every mouse event outside the window it is sent to, and
// going outside is the point here; every other warning is kept and shown.
// Qt's message handler is a bare function, so what it reaches is global.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::map<std::string, int>* warningsSeen = nullptr;
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
QtMessageHandler previousHandler = nullptr;

void noteWarning(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QStringLiteral("occurs outside target window")))
        return;
    if (warningsSeen && type != QtFatalMsg)
        ++(*warningsSeen)[text.toStdString()];
    else if (previousHandler)
        previousHandler(type, context, text);
}

// Answers every message box the moment it shows, as the program's error box
// would show for an exception that reached the event loop, and notes what it
// said. Its timer fires inside the box's own modal loop too.
//
// It also closes the context menu that a right click on a scroll bar (an
// open list's, say) opens. That menu runs its own event loop, called from inside
// the hand's action, and Qt does not fire a timer again while its handler is
// still running; so the hand could never act again, not even to end the
// session, until something else closed the menu.
class ModalWatch : public QObject {
public:
    ModalWatch()
    {
        connect(&timer_, &QTimer::timeout, this, &ModalWatch::look);
        timer_.start(5);
    }
    void look()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) {
                texts.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
            auto* menu = qobject_cast<QMenu*>(widget);
            if (menu && menu->isVisible()) {
                ++menusClosed;
                menu->close();
            }
        }
    }
    std::vector<std::string> texts;
    int menusClosed = 0;

private:
    QTimer timer_;
};

// Every message the program sends is checked as it comes, by misfit(), and
// the log is then emptied and let go of, so that it neither grows through
// the session nor counts in the heap.
class MessageCheck {
public:
    virtual ~MessageCheck() = default;
    void take(FormFixture& f)
    {
        auto& messages = f.recorder.log->messages;
        for (const auto& message : messages) {
            ++checked;
            const std::string why = misfit(message);
            if (!why.empty() && misfits.size() < 20)
                misfits.push_back(why);
        }
        std::vector<midi::MidiBytes>().swap(messages);
    }
    // Why the message must never leave the program, or empty when it may.
    virtual std::string misfit(const midi::MidiBytes& message) { return test::misfit(message); }

    long checked = 0;
    std::vector<std::string> misfits;
};

// A session of thousands of random actions on the real window, on windows
// made anew after each close, with the pause between generations shortened
// so that runs come and go, nested deep, all through it.
TEST(RandomInput, ACarelessHandBreaksNothing)
{
    const std::uint64_t seed = sessionSeed();
    std::printf("random input seed %llu (ZANDREL_SEED=%llu replays its actions)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    SCOPED_TRACE("seed " + std::to_string(seed));

    std::map<std::string, int> warnings;
    warningsSeen = &warnings;
    previousHandler = qInstallMessageHandler(noteWarning);
    ModalWatch boxes;
    MessageCheck check;
    CarelessHand hand(seed);
    QElapsedTimer clock;
    clock.start();

    int actions = 0;
    int windows = 0;
    int deepest = 0;
    bool overtime = false;
    const std::uintptr_t testStack = test::stackHere();
    std::uintptr_t deepestStack = testStack;
    std::unique_ptr<FormFixture> f;

    while (actions < SessionActions && !overtime) {
        // A window closed at random is made anew, as the program is started
        // again; the rest of the session goes on in the new one.
        f = std::make_unique<FormFixture>();
        app::TForm1& form = *f->form;
        ++windows;
        QEventLoop loop;
        auto step = [&] {
            deepestStack = std::min(deepestStack, test::stackHere());
            deepest = std::max(deepest, form.runDepth());
            if (clock.elapsed() > SessionLimitMs && !overtime) {
                overtime = true;
                form.close();
            }
            if (actions < SessionActions && !form.closing()) {
                ++actions;
                hand.act(form);
            }
            check.take(*f);
        };
        // Between runs one timer acts; during a run another, in the run's
        // pauses, so that a Run pressed by the first keeps the hand busy.
        QTimer betweenRuns;
        QObject::connect(&betweenRuns, &QTimer::timeout, [&] {
            if (form.runDepth() > 0)
                return;
            if (form.closing() || actions >= SessionActions || overtime)
                loop.quit();
            else
                step();
        });
        betweenRuns.start(0);
        test::InPauses duringRuns(form, step);
        loop.exec();
        EXPECT_EQ(form.runDepth(), 0) << "runs left in progress";
        check.take(*f);
    }
    const long long elapsed = clock.elapsed();

    // After the session, in the window it ended in (or a new one if it ended
    // with a close), rounds of nested runs, with keys played in their pauses,
    // leave the heap where the first round left it.
    if (f->form->closing())
        f = std::make_unique<FormFixture>();
    app::TForm1& form = *f->form;
    form.resize(app::WindowClientWidth, app::WindowClientHeight);
    constexpr int RoundDepth = 12;
    int roundDeepest = 0;
    auto round = [&] {
        int pressed = 1;
        test::InPauses player(form, [&] {
            roundDeepest = std::max(roundDeepest, form.runDepth());
            if (pressed < RoundDepth && form.runDepth() == pressed) {
                ++pressed;
                test::pressRun(form);
            } else {
                QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(16 + 65, 16 + 80));
            }
        });
        test::pressRun(form);
        check.take(*f);
        // Qt's cache of drawn controls holds up to 10 MB whatever the program
        // does; it is emptied so that it does not blur the figures.
        QPixmapCache::clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return test::heapInUse();
    };
    const std::size_t level = round();
    const std::size_t second = round();
    const std::size_t third = round();
    qInstallMessageHandler(previousHandler);
    warningsSeen = nullptr;

    std::printf("%d actions, %ld input events on %d windows (%d closed at random) in %lld ms; %d Run presses, "
                "nesting %d deep at most, stack used %zu bytes below the test; %ld messages checked; "
                "%d context menus closed\n",
                actions, hand.events(), windows, hand.closes(), elapsed, hand.runPresses(), deepest,
                static_cast<std::size_t>(testStack - deepestStack), check.checked, boxes.menusClosed);
    std::printf("heap once nested runs had ended %zu bytes, after two more rounds %+lld and %+lld bytes\n", level,
                static_cast<long long>(second) - static_cast<long long>(level),
                static_cast<long long>(third) - static_cast<long long>(level));
    for (const auto& [text, count] : warnings)
        std::printf("Qt warned %d times: %s\n", count, text.c_str());

    EXPECT_FALSE(overtime) << "the session did not end within " << SessionLimitMs << " ms";
    EXPECT_GE(hand.events(), 20000);
    EXPECT_GT(deepest, 1) << "no run was started inside another";
    EXPECT_TRUE(boxes.texts.empty()) << "an error box showed: " << boxes.texts.front();
    EXPECT_TRUE(check.misfits.empty()) << "a message that must not leave the program: " << check.misfits.front();
    EXPECT_EQ(roundDeepest, RoundDepth);
    EXPECT_LE(second, level + 8192);
    EXPECT_LE(third, level + 8192);
}

// What the MIDI input may make the program send: channel-1 note-ons and
// note-offs of any note, the controllers the input plays, bends, channel
// pressure, and the instrument list's picks (its program change between
// program 0 and a lone note-on status). Checked as it comes, and followed, so
// that what sounds at the end is known.
class InputCheck : public MessageCheck {
public:
    // Why, with the message's bytes.
    std::string misfit(const midi::MidiBytes& message) override
    {
        const std::string why = follow(message);
        return why.empty() ? why : why + ": " + test::hex(message);
    }

    // Why the input may not send the message, or empty when it may; what it
    // plays is followed.
    std::string follow(const midi::MidiBytes& message)
    {
        const int status = message.status();
        if (status < 0x80 || status >= 0xF0)
            return "not a channel message";
        if ((status & 0x0F) != 0)
            return "on another channel than 1";
        for (std::size_t i = 1; i < message.size; ++i)
            if (message.bytes[i] >= 0x80)
                return "a data byte of 0x80 or above";
        const int kind = status & 0xF0;
        if (message.size != (kind == 0xC0 || kind == 0xD0 ? 2 : 3))
            return "of the wrong length";
        switch (kind) {
        case 0x80:
            sounding[message.data1()] = false;
            return {};
        case 0x90:
            if (message.data2() == 0)
                return message.data1() == 0 ? std::string() : "a note-on at velocity 0 but the pick's";
            sounding[message.data1()] = true;
            return {};
        case 0xB0: {
            const auto& played = midi::PlayedControllers;
            if (std::none_of(played.begin(), played.end(),
                             [&](midi::Controller c) { return static_cast<std::uint8_t>(c) == message.data1(); }))
                return "a controller the input does not play";
            if (midi::isControl(message, midi::Controller::Sustain))
                sustain = midi::isDown(message.data2());
            if (midi::isControl(message, midi::Controller::Sostenuto))
                sostenuto = midi::isDown(message.data2());
            if (midi::isControl(message, midi::Controller::ResetAllControllers))
                sustain = sostenuto = false;
            // These end every note (a pedal may hold them on, until it rises).
            if (midi::isControl(message, midi::Controller::AllNotesOff)
                || midi::isControl(message, midi::Controller::AllSoundOff))
                sounding.fill(false);
            return {};
        }
        case 0xC0:
            // A pick: program 0, then the program, under running status.
            if (!pickBegun) {
                pickBegun = true;
                return message.data1() == 0 ? std::string() : "a program change that is no pick of the list";
            }
            pickBegun = false;
            for (int entry = 0; entry < midi::InstrumentCount; ++entry)
                if (midi::programForEntry(entry) == message.data1()) {
                    lastProgram = message.data1();
                    return {};
                }
            return "a program the list does not offer";
        case 0xD0:
        case 0xE0:
            return {};
        default:
            return "a kind the input does not play";
        }
    }

    std::array<bool, 128> sounding{};
    bool sustain = false;
    bool sostenuto = false;
    int lastProgram = -1;
    bool pickBegun = false;
};

// Random bytes on the MIDI input, in packets of any length, read on a thread
// of their own as the port's thread reads them while the window plays what
// the input hands over: the program sends nothing but channel-1 messages of
// the kinds the input plays, the list shows the instrument of its last
// program change, and once the input is closed no note sounds and no pedal
// is down.
TEST(RandomInput, RandomBytesOnTheMidiInputSendOnlyWhatTheInputPlays)
{
    const std::uint64_t seed = announcedSeed("MIDI input");
    SCOPED_TRACE("seed " + std::to_string(seed));
    ModalWatch boxes;
    FormFixture f;
    auto input = std::make_unique<app::MidiInput>(f.state.midi);
    QObject::connect(input.get(), &app::MidiInput::instrumentPicked, f.form.get(), &app::TForm1::selectInstrument);
    InputCheck check;

    constexpr int Packets = 300000;
    std::atomic<bool> done{false};
    long bytes = 0;
    std::thread port([&] {
        std::mt19937_64 random(seed);
        midi::InputParser parser;
        std::vector<std::uint8_t> packet;
        for (int i = 0; i < Packets; ++i) {
            packet.resize(std::uniform_int_distribution<std::size_t>(0, 8)(random));
            for (auto& byte : packet)
                byte = static_cast<std::uint8_t>(random());
            bytes += static_cast<long>(packet.size());
            parser.readPacket(packet, [&](const midi::MidiBytes& message) { input->handOver().push(message); });
            // In the first half now and then a pause, as between the cycles
            // of a MIDI system, so that the window plays much of it; then a
            // flood that fills the ring.
            if (i < Packets / 2 && i % 300 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    const auto waiting = [&] {
        pollfd descriptor{input->handOver().wakeDescriptor(), POLLIN, 0};
        return poll(&descriptor, 1, 0) == 1;
    };
    QTimer wake;
    wake.start(5);
    while (!done.load() || waiting()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        check.take(f);
    }
    port.join();
    const int entry = f.form->ComboBoxPatch->itemIndex();
    const int program = f.state.midi.ProgramNumber;
    const auto dropped = static_cast<unsigned long long>(input->handOver().dropped());
    const auto merged = static_cast<unsigned long long>(input->handOver().merged());
    input.reset();
    check.take(f);

    std::printf("%ld random bytes in %d packets: %ld messages sent, %llu dropped, %llu merged\n", bytes, Packets,
                check.checked, dropped, merged);
    EXPECT_TRUE(boxes.texts.empty()) << "an error box showed: " << boxes.texts.front();
    EXPECT_TRUE(check.misfits.empty()) << "a message that must not leave the program: " << check.misfits.front();
    EXPECT_GT(check.checked, 10000) << "the random bytes played too little to tell";
    ASSERT_GE(check.lastProgram, 0) << "no program change came through";
    EXPECT_EQ(program, check.lastProgram);
    EXPECT_EQ(midi::programForEntry(entry), check.lastProgram) << "the list shows another instrument";
    std::vector<int> sounding;
    for (int note = 0; note < 128; ++note)
        if (check.sounding[static_cast<std::size_t>(note)])
            sounding.push_back(note);
    EXPECT_EQ(sounding, std::vector<int>{}) << "notes are left sounding";
    EXPECT_FALSE(check.sustain) << "the sustain pedal is left down";
    EXPECT_FALSE(check.sostenuto) << "the sostenuto pedal is left down";
}

// Random bytes on the MIDI input with ticks among them, every Start and
// Continue taken out: the input's clock leads all the while, but no run
// starts, since no Start came; its Stops stop nothing.
TEST(RandomInput, RandomBytesWithTicksStartNoRunThatStartDidNotStart)
{
    const std::uint64_t seed = announcedSeed("MIDI clock");
    SCOPED_TRACE("seed " + std::to_string(seed));
    FormFixture f;
    midi::ClockSource source;
    midi::ClockInput clock(source);
    f.form->setClock(&source, &clock);
    auto input = std::make_unique<app::MidiInput>(f.state.midi);

    constexpr int Packets = 60000;
    std::atomic<bool> done{false};
    std::atomic<int> ticks{0};
    std::thread port([&] {
        std::mt19937_64 random(seed);
        midi::InputParser parser;
        std::vector<std::uint8_t> packet;
        for (int i = 0; i < Packets; ++i) {
            packet.resize(std::uniform_int_distribution<std::size_t>(1, 8)(random));
            for (auto& byte : packet) {
                byte = static_cast<std::uint8_t>(random());
                // One byte in eight a tick; no Start, no Continue.
                if (byte % 8 == 0 || byte == midi::byteOf(midi::System::Start)
                    || byte == midi::byteOf(midi::System::Continue))
                    byte = midi::byteOf(midi::System::Clock);
            }
            parser.readPacket(
                packet, [&](const midi::MidiBytes& message) { input->handOver().push(message); },
                [&](tempo::ClockMessage message) {
                    ticks += message == tempo::ClockMessage::Tick ? 1 : 0;
                    clock.received(message, tempo::Clock::now());
                });
            if (i % 60 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done = true;
    });
    QTimer wake;
    wake.start(5);
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    port.join();
    QTest::qWait(50);
    input.reset();

    std::printf("%d ticks among the random bytes\n", ticks.load());
    EXPECT_GT(ticks.load(), Packets / 2) << "too few ticks to tell";
    EXPECT_EQ(f.form->deepestRunDepth(), 0) << "a run started";
    EXPECT_TRUE(f.form->EditGeneration->text().isEmpty()) << "a generation was shown";
}

} // namespace
