// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/keylighting.h"
#include "app/programstate.h"
#include "automaton/pacing.h"
#include "automaton/run.h"
#include "tempo/clockfollower.h"
#include "tempo/tickgrid.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <span>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace automaton {
class GridView;
}
namespace keyboard {
class KeyboardPicture;
}
namespace midi {
class ClockInput;
class ClockSource;
class MidiPort;
} // namespace midi
namespace tempo {
class SessionTime;
}

namespace app {

class CompletingComboBox;
class KeyLighting;
class RadioGroup;
class RunSaving;

inline constexpr const char* WindowCaption = " Midi - Zandrel";

// The main window: thirteen controls in creation and tab order, and the
// handlers their events are bound to. The window holds no state of its own
// beyond its controls; the program's state lives in ProgramState.
class TForm1 : public QWidget, private automaton::RunView {
    Q_OBJECT
public:
    TForm1(ProgramState& state, std::span<midi::MidiPort* const> devices, QWidget* parent = nullptr);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    keyboard::KeyboardPicture* ImageKeyboard = nullptr;
    automaton::GridView* PaintBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    RadioGroup* RadioGroupKeyStrike = nullptr;
    CompletingComboBox* ComboBoxPatch = nullptr;
    QPushButton* ButtonQuiet = nullptr;
    QLineEdit* EditGeneration = nullptr;
    CompletingComboBox* ComboBoxNeighbors = nullptr;
    QPushButton* ButtonRun = nullptr;
    RadioGroup* RadioGroupKeySustain = nullptr;
    QSlider* TrackBarLoudness = nullptr;
    QSlider* TrackBarInterval = nullptr;

    void ImageKeyboardMouseDown(int x, int y);
    void ImageKeyboardMouseMove(int x, int y);
    void ImageKeyboardKeyDown(int keycode);
    void ImageKeyboardKeyStrike(int note);
    void ComboBoxPatchChange();
    void TrackBarLoudnessChange();
    void ButtonQuietClick();
    void ButtonRunClick();
    void ComboBoxNeighborsChange();
    void TrackBarIntervalChange();
    // Picks entry of the instrument list as the user's pick does (a program
    // change from the MIDI input).
    void selectInstrument(int entry);

    // The time from the start of one generation to the start of the next.
    // Only tests change it; the program always keeps 200 ms.
    void setRunPause(std::chrono::milliseconds pause) { pacing_.setPeriod(pause); }
    // The shared session that leads a run's time while the program is in it:
    // the first generation on its next beat, each after on its next
    // sixteenth. Without one, or out of it, a run keeps its own pace.
    void setSessionTime(tempo::SessionTime* session);
    // The clock port, told where each run's generations fall, and the clock
    // messages of the MIDI input, which lead a run while its ticks come.
    // Either may be null.
    void setClock(midi::ClockSource* out, midi::ClockInput* in);
    // How many runs are in progress, one inside the other.
    int runDepth() const { return runs_.depth(); }
    int deepestRunDepth() const { return runs_.deepest(); }
    bool closing() const { return closing_; }

    // Where the keys that show what sounds learn when a note's sound has
    // died away: the built-in synth's voices.
    void setVoiceSource(KeyLighting::VoiceSource source);

signals:
    void closingStarted();
    void pauseEnded();
    // The input clock's tick of the next generation came, or its Stop.
    void clockGeneration();
    void clockStopped();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void bindControls();

    void showGeneration(int generation) override;
    void clearGrid() override;
    void showCell(int column, int generation, automaton::CellState cell) override;
    bool pauseBetweenGenerations() override;
    void endPause() override;
    bool halted() const override { return halted_; }
    bool sessionLeads() const;
    bool inputClockLeads() const;
    // How a wait ended; of two that came in one wait, the later one here
    // counts (a pause whose timer fired ran out, whatever ended it after).
    enum class Waited : std::uint8_t { None, Ended, RanOut, ClockGeneration, ClockStop, Closing };
    // Waits in an event loop of its own until end, or until the program
    // closes or, if inAPause, a run started inside ends the pause or the
    // input clock gives the next generation or its Stop.
    Waited waitUntil(automaton::Clock::time_point end, bool inAPause);
    // A pause while the input clock leads: until its generation's tick, or,
    // if its ticks stop, the own pace's end of the pause.
    Waited pauseOnInputClock();
    void startRun();
    // The clock port: a run's first generation falls at first (own pace) or
    // on the session's tick; the last pause of the runs ends at end.
    void clockRunStarted(std::int64_t sessionTick, automaton::Clock::time_point first);
    void clockAtLastPause(automaton::Clock::time_point end);
    void takeClockMessages();
    void followSession();

    ProgramState& state_;
    KeyLighting* lighting_ = nullptr;
    automaton::GenerationPacing pacing_{std::chrono::milliseconds{200}};
    automaton::NestedRuns runs_;
    tempo::SessionTime* session_ = nullptr;
    // A Run press is waiting for the session's beat; another press then
    // joins it rather than waiting on top of it.
    bool waitingForBeat_ = false;
    midi::ClockSource* clockOut_ = nullptr;
    midi::ClockInput* clockIn_ = nullptr;
    tempo::ClockFollower follower_;
    // The own pace's timeline of ticks, begun again at each run's first
    // generation so that the clock port's sixth ticks are its generations.
    tempo::TickGrid ownTimeline_{};
    bool halted_ = false; // the input clock's Stop ended the pause
    bool runBegins_ = false; // generation 0 was shown: the next is a run's first
    RunSaving* saving_ = nullptr;
    bool closing_ = false;
};

} // namespace app
