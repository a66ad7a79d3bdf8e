// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/unit1.h"

#include "app/accessibility.h"
#include "app/completingcombobox.h"
#include "app/controltable.h"
#include "app/fontlist.h"
#include "app/radiogroup.h"
#include "app/runsaving.h"
#include "automaton/gridview.h"
#include "keyboard/picture.h"
#include "keyboard/typing.h"
#include "midi/clockport.h"
#include "midi/instruments.h"
#include "midi/port.h"
#include "tempo/sessiontime.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace app {

namespace {

const QColor WindowColour(125, 129, 145);
const QColor GroupColour(171, 173, 184);
const QColor PatchListColour(207, 208, 214);

void place(QWidget* control, std::string_view name)
{
    for (const auto& entry : ControlTable) {
        if (entry.name == name) {
            control->setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
            control->setGeometry(entry.left, entry.top, entry.width, entry.height);
            return;
        }
    }
}

// Labels size themselves to their text, from their designed top-left corner,
// so a stand-in font that runs wider never cuts a word off.
void fitToText(QLabel* label)
{
    label->resize(label->size().expandedTo(label->sizeHint()));
}

void paintBackground(QWidget* control, QPalette::ColorRole role, const QColor& colour)
{
    QPalette palette = control->palette();
    palette.setColor(role, colour);
    control->setPalette(palette);
    control->setAutoFillBackground(role == QPalette::Window);
}

QFont windowFont()
{
    // The window is designed for MS Sans Serif at 11 pixels; where that is
    // missing, its stand-in at the same height (fontlist.h), and without
    // that the system's sans-serif face.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), windowFontStandIn(),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// The list's text field gets the list's name too: the keyboard focus, and
// with it the screen reader, sits in the field, and the reader announces the
// field's name, not the list's.
void nameList(CompletingComboBox* list, const QString& name)
{
    list->setAccessibleName(name);
    list->lineEdit()->setAccessibleName(name);
}

QSlider* makeSlider(QWidget* parent, int minimum, int maximum, int position, int tick)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(minimum, maximum);
    slider->setValue(position);
    slider->setTickInterval(tick);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setPageStep(tick);
    return slider;
}

std::vector<std::string_view> ruleTexts()
{
    std::vector<std::string_view> texts;
    texts.reserve(automaton::RuleSets.size());
    for (const auto& rule : automaton::RuleSets)
        texts.push_back(rule.text);
    return texts;
}

} // namespace

TForm1::TForm1(ProgramState& state, std::span<midi::MidiPort* const> devices, QWidget* parent)
    : QWidget(parent)
    , state_(state)
{
    installAccessibleInterfaces();
    setWindowTitle(QString::fromUtf8(WindowCaption));
    paintBackground(this, QPalette::Window, WindowColour);
    setFont(windowFont());
    move(WindowLeft, WindowTop);
    // The client area is the designed one wherever the frame comes from: a
    // window manager's, Qt's own title bar on Wayland, or none. The frame is
    // added around it, never taken out of it.
    resize(WindowClientWidth, WindowClientHeight);

    createControls();
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): it saves what the grid, made above, shows
    saving_ = new RunSaving(*this, *PaintBox1, state_.recording);
    midi::FormCreate(state_.midi, devices);
    // The keys light for whatever the port sends, after every output before
    // them has taken the message.
    // NOLINTNEXTLINE(cppcoreguidelines-prefer-member-initializer): it lights the picture made above
    lighting_ = new KeyLighting(state_.keyLights, ImageKeyboard, this);
    if (state_.midi.MidiOut)
        state_.midi.MidiOut->addOutput(lighting_->output());
    // Bound last, so that no change handler runs while the window is built.
    bindControls();
}

TForm1::~TForm1() = default;

void TForm1::createControls()
{
    ImageKeyboard = new keyboard::KeyboardPicture(this);
    place(ImageKeyboard, "ImageKeyboard");

    PaintBox1 = new automaton::GridView(this);
    place(PaintBox1, "PaintBox1");
    PaintBox1->clear();

    Label1 = new QLabel(QStringLiteral("Volume"), this);
    place(Label1, "Label1");
    fitToText(Label1);
    Label2 = new QLabel(QStringLiteral("Sampling Interval"), this);
    place(Label2, "Label2");
    fitToText(Label2);

    RadioGroupKeyStrike
        = new RadioGroup(QStringLiteral(" Key Strike  "), QStringLiteral("Click"), QStringLiteral("Move"), 0, this);
    place(RadioGroupKeyStrike, "RadioGroupKeyStrike");
    paintBackground(RadioGroupKeyStrike, QPalette::Window, GroupColour);

    ComboBoxPatch = new CompletingComboBox(this);
    place(ComboBoxPatch, "ComboBoxPatch");
    nameList(ComboBoxPatch, QStringLiteral("Instrument"));
    paintBackground(ComboBoxPatch, QPalette::Base, PatchListColour);
    paintBackground(ComboBoxPatch, QPalette::Button, PatchListColour);
    ComboBoxPatch->setMaxVisibleItems(21);
    ComboBoxPatch->setEntries({midi::InstrumentNames.begin(), midi::InstrumentNames.end()});
    ComboBoxPatch->setTextWithoutEntry(QStringLiteral("Acoustic grand piano"));

    ButtonQuiet = new QPushButton(QStringLiteral(" Quiet "), this);
    place(ButtonQuiet, "ButtonQuiet");

    EditGeneration = new QLineEdit(this);
    place(EditGeneration, "EditGeneration");
    EditGeneration->setAccessibleName(QStringLiteral("Generation"));

    ComboBoxNeighbors = new CompletingComboBox(this);
    place(ComboBoxNeighbors, "ComboBoxNeighbors");
    nameList(ComboBoxNeighbors, QStringLiteral("Rule"));
    ComboBoxNeighbors->setEntries(ruleTexts());
    ComboBoxNeighbors->selectEntry(0);

    ButtonRun = new QPushButton(QStringLiteral("Run"), this);
    place(ButtonRun, "ButtonRun");

    RadioGroupKeySustain
        = new RadioGroup(QStringLiteral(" Key Sustain "), QStringLiteral("Yes"), QStringLiteral("No"), 1, this);
    place(RadioGroupKeySustain, "RadioGroupKeySustain");
    paintBackground(RadioGroupKeySustain, QPalette::Window, GroupColour);

    TrackBarLoudness = makeSlider(this, 0, 100, 50, 10);
    place(TrackBarLoudness, "TrackBarLoudness");
    TrackBarInterval = makeSlider(this, 1, 10, 5, 1);
    place(TrackBarInterval, "TrackBarInterval");
    // The labels name the sliders below them for a screen reader.
    Label1->setBuddy(TrackBarLoudness);
    Label2->setBuddy(TrackBarInterval);

    // Tab order follows creation order; the grid takes the focus by Tab
    // only, between the keyboard picture and the Key Strike group.
    QWidget* const order[]
        = {ImageKeyboard,     PaintBox1, RadioGroupKeyStrike,  ComboBoxPatch,    ButtonQuiet,     EditGeneration,
           ComboBoxNeighbors, ButtonRun, RadioGroupKeySustain, TrackBarLoudness, TrackBarInterval};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The computer keyboard plays from the start.
    ImageKeyboard->setFocus();
}

// Not const, though connect() takes the window as const: it binds the
// window's own handlers.
void TForm1::bindControls() // NOLINT(readability-make-member-function-const)
{
    connect(ImageKeyboard, &keyboard::KeyboardPicture::mouseDown, this, &TForm1::ImageKeyboardMouseDown);
    connect(ImageKeyboard, &keyboard::KeyboardPicture::mouseMove, this, &TForm1::ImageKeyboardMouseMove);
    connect(ImageKeyboard, &keyboard::KeyboardPicture::keyTyped, this, &TForm1::ImageKeyboardKeyDown);
    connect(ImageKeyboard, &keyboard::KeyboardPicture::keyStruck, this, &TForm1::ImageKeyboardKeyStrike);
    connect(ComboBoxPatch, &CompletingComboBox::changed, this, &TForm1::ComboBoxPatchChange);
    connect(ButtonQuiet, &QPushButton::clicked, this, &TForm1::ButtonQuietClick);
    connect(ComboBoxNeighbors, &CompletingComboBox::changed, this, &TForm1::ComboBoxNeighborsChange);
    connect(ButtonRun, &QPushButton::clicked, this, &TForm1::ButtonRunClick);
    connect(TrackBarLoudness, &QSlider::valueChanged, this, &TForm1::TrackBarLoudnessChange);
    connect(TrackBarInterval, &QSlider::valueChanged, this, &TForm1::TrackBarIntervalChange);
}

void TForm1::ImageKeyboardMouseDown(int x, int y)
{
    keyboard::ImageKeyboardMouseDown(state_.keyboard, state_.midi,
                                     static_cast<keyboard::StrikeMode>(RadioGroupKeyStrike->itemIndex()), x, y);
}

void TForm1::ImageKeyboardMouseMove(int x, int y)
{
    keyboard::ImageKeyboardMouseMove(state_.keyboard, state_.midi,
                                     static_cast<keyboard::StrikeMode>(RadioGroupKeyStrike->itemIndex()), x, y);
}

void TForm1::ImageKeyboardKeyDown(int keycode)
{
    if (const auto note = keyboard::typedNote(state_.typing, keycode))
        keyboard::StrikeNote(state_.keyboard, state_.midi, *note);
}

// Space or Return on the key cursor, or a screen reader's press: as a click
// on that key, whatever the Key Strike mode.
void TForm1::ImageKeyboardKeyStrike(int note)
{
    keyboard::StrikeNote(state_.keyboard, state_.midi, note);
}

void TForm1::setVoiceSource(KeyLighting::VoiceSource source)
{
    lighting_->setVoiceSource(std::move(source));
}

void TForm1::ComboBoxPatchChange()
{
    midi::ComboBoxPatchChange(state_.midi, ComboBoxPatch->itemIndex());
}

void TForm1::TrackBarLoudnessChange()
{
    midi::TrackBarLoudnessChange(state_.midi, TrackBarLoudness->value());
}

void TForm1::ButtonQuietClick()
{
    // A note a pedal holds ends only once the pedal is up.
    midi::ReleasePedals(state_.midi);
    midi::ButtonQuietClick(state_.midi);
}

void TForm1::selectInstrument(int entry)
{
    ComboBoxPatch->selectEntry(entry);
    ComboBoxPatchChange();
}

void TForm1::ComboBoxNeighborsChange()
{
    state_.automaton.RuleIndex = ComboBoxNeighbors->itemIndex();
}

void TForm1::TrackBarIntervalChange()
{
    state_.automaton.SamplingInterval = TrackBarInterval->value();
}

bool TForm1::sessionLeads() const
{
    return session_ && session_->joined();
}

bool TForm1::inputClockLeads() const
{
    return clockIn_ && !sessionLeads() && follower_.leads(automaton::Clock::now());
}

void TForm1::setSessionTime(tempo::SessionTime* session)
{
    session_ = session;
    followSession();
}

void TForm1::setClock(midi::ClockSource* out, midi::ClockInput* in)
{
    clockOut_ = out;
    clockIn_ = in;
    if (clockIn_ && clockIn_->descriptor() >= 0) {
        auto* notifier = new QSocketNotifier(clockIn_->descriptor(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TForm1::takeClockMessages);
    }
    // The clock port reads the session's timeline on its own thread while
    // the program is in it; whether it is, is looked at here, often.
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &TForm1::followSession);
    watch->start(std::chrono::milliseconds{50});
    followSession();
}

void TForm1::followSession()
{
    if (clockOut_)
        clockOut_->setSession(sessionLeads() ? session_ : nullptr);
}

void TForm1::ButtonRunClick()
{
    if (closing_)
        return;
    if (sessionLeads()) {
        // In a session the run's first generation falls on its next beat.
        if (waitingForBeat_)
            return;
        waitingForBeat_ = true;
        const auto grid = session_->grid();
        const auto beat = automaton::sessionFirstGeneration(grid, automaton::Clock::now());
        clockRunStarted(grid.nextIndex(beat), {});
        waitUntil(beat, false);
        waitingForBeat_ = false;
        if (closing_)
            return;
    }
    startRun();
}

void TForm1::startRun()
{
    // Pressed during a run, this starts a run inside it and returns at once;
    // the loop of the run in progress carries the new run on, and its
    // recording takes the new run in.
    const bool outermost = runs_.depth() == 0;
    if (outermost)
        state_.recording.runStarted(state_.midi.ProgramNumber);
    halted_ = false;
    runs_.start(state_.automaton, state_.midi, *this);
    if (outermost) {
        state_.recording.runEnded();
        saving_->runEnded();
    }
}

void TForm1::clockRunStarted(std::int64_t sessionTick, automaton::Clock::time_point first)
{
    // While the input clock leads, the clock port passes its Start on.
    if (!clockOut_ || inputClockLeads())
        return;
    if (!sessionLeads()) {
        ownTimeline_ = {first, tempo::tickOf(tempo::ownTempo)};
        clockOut_->command({tempo::ClockCommand::Kind::OwnTimeline, 0, ownTimeline_});
    }
    clockOut_->command({tempo::ClockCommand::Kind::Start, sessionTick, {}});
}

void TForm1::clockAtLastPause(automaton::Clock::time_point end)
{
    // Told as the last pause begins, so that Stop is there before the tick
    // the pause ends on; a run started in the pause sends Start instead.
    if (!clockOut_ || inputClockLeads() || !runs_.atLastPause())
        return;
    // The tick nearest to the end, on the timeline the run kept.
    const auto grid = sessionLeads() ? session_->grid() : ownTimeline_;
    const auto tick = grid.nextIndex(end - grid.tick / 2);
    clockOut_->command({tempo::ClockCommand::Kind::Stop, tick, {}});
}

void TForm1::takeClockMessages()
{
    clockIn_->takeWakeUps();
    while (const auto message = clockIn_->take()) {
        const auto action = follower_.take(message->message, message->at, sessionLeads());
        if (follower_.takeIgnored())
            std::fprintf(stderr, "zandrel: a MIDI clock comes in while Ableton Link leads; its ticks are ignored\n");
        switch (action) {
        case tempo::FollowAction::None:
            break;
        case tempo::FollowAction::StartRun:
            // As a Run press, from the event loop, so that this returns first.
            QTimer::singleShot(0, this, [this] {
                if (!closing_)
                    startRun();
            });
            break;
        case tempo::FollowAction::Generation:
            emit clockGeneration();
            break;
        case tempo::FollowAction::StopRun:
            emit clockStopped();
            break;
        case tempo::FollowAction::ContinueRun:
            QTimer::singleShot(0, this, [this] {
                if (closing_ || runs_.depth() != 0 || !runs_.halted())
                    return;
                state_.recording.runStarted(state_.midi.ProgramNumber);
                halted_ = false;
                runs_.resume(state_.automaton, state_.midi, *this);
                state_.recording.runEnded();
                saving_->runEnded();
            });
            break;
        }
    }
}

void TForm1::showGeneration(int generation)
{
    // A generation begins by showing its number; its pause is timed from
    // here. A run begins by showing generation 0.
    const auto now = automaton::Clock::now();
    if (generation == 0)
        pacing_.runStarted();
    else
        state_.recording.generationStarted();
    // At the own pace the clock port's timeline begins again on the first
    // generation of each run; in a session the Run press told it the beat.
    if (generation == 1 && std::exchange(runBegins_, false) && !sessionLeads())
        clockRunStarted(0, now);
    runBegins_ = generation == 0;
    pacing_.generationStarted(now);
    EditGeneration->setText(QString::number(generation));
}

void TForm1::clearGrid()
{
    PaintBox1->clear();
}

void TForm1::showCell(int column, int generation, automaton::CellState cell)
{
    PaintBox1->showCell(column, generation, cell);
}

bool TForm1::pauseBetweenGenerations()
{
    // The generation has been drawn: what is sent from here on is played in
    // the pause, and is kept at its own time.
    state_.recording.generationDrawn();
    if (closing_)
        return false;
    if (inputClockLeads()) {
        const Waited waited = pauseOnInputClock();
        halted_ = waited == Waited::ClockStop;
        return waited != Waited::ClockStop && !closing_;
    }
    // The pause ends a period after its generation was due, so that neither
    // the drawing nor a late timer slows the run down; in a session, on the
    // session's next sixteenth after it.
    const auto end = sessionLeads()
        ? automaton::sessionPauseEnds(session_->grid(), pacing_.due(), automaton::Clock::now())
        : pacing_.pauseEnds();
    clockAtLastPause(end);
    const bool ranOut = waitUntil(end, true) == Waited::RanOut;
    pacing_.pauseOver(end, ranOut);
    return !closing_;
}

TForm1::Waited TForm1::pauseOnInputClock()
{
    // The pause ends at the clock's tick; while ticks come, the lead is
    // looked at again each time it would have ended.
    while (follower_.leads(automaton::Clock::now())) {
        const Waited waited = waitUntil(follower_.leadEnds(), true);
        if (waited != Waited::RanOut)
            return waited;
    }
    // The ticks stopped: the own pace is back, from this generation on, and
    // the clock port's own timeline with it.
    if (clockOut_) {
        ownTimeline_ = {automaton::Clock::now(), tempo::tickOf(tempo::ownTempo)};
        clockOut_->command({tempo::ClockCommand::Kind::OwnTimeline, 0, ownTimeline_});
    }
    const auto end = std::max(pacing_.pauseEnds(), automaton::Clock::now());
    clockAtLastPause(end);
    const Waited waited = waitUntil(end, true);
    pacing_.pauseOver(end, waited == Waited::RanOut);
    return waited;
}

// Not const, though connect() takes the window as const: it waits on the
// window's own signals.
// NOLINTNEXTLINE(readability-make-member-function-const)
TForm1::Waited TForm1::waitUntil(automaton::Clock::time_point end, bool inAPause)
{
    // The pause is an event loop of its own, so that a key played or a
    // control moved during a run is served at once, not after the pause.
    QEventLoop pause;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    Waited waited = Waited::None;
    const auto endAs = [&pause, &waited](Waited how) {
        return [&pause, &waited, how] {
            waited = std::max(waited, how);
            pause.quit();
        };
    };
    connect(&timer, &QTimer::timeout, &pause, endAs(Waited::RanOut));
    connect(this, &TForm1::closingStarted, &pause, endAs(Waited::Closing));
    if (inAPause) {
        connect(this, &TForm1::pauseEnded, &pause, endAs(Waited::Ended));
        connect(this, &TForm1::clockGeneration, &pause, endAs(Waited::ClockGeneration));
        connect(this, &TForm1::clockStopped, &pause, endAs(Waited::ClockStop));
    }
    // The timer is rounded up to whole milliseconds, so it never ends the
    // pause before its time.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - automaton::Clock::now());
    timer.start(std::max(wait, std::chrono::milliseconds{0}));
    pause.exec();
    return waited;
}

void TForm1::endPause()
{
    emit pauseEnded();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing stops every run in progress at its pause; the Run handler then
    // returns and the program ends from its main loop.
    closing_ = true;
    emit closingStarted();
    event->accept();
}

} // namespace app
