// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/robustness/driving.h"
#include "tests/robustness/probes.h"
#include "tests/support/formfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using test::FormFixture;
using test::InPauses;
using test::pressRun;

namespace {

// Gives back what the recorder and Qt's deferred deletions hold, so that a
// heap figure taken afterwards counts only what the program keeps.
std::size_t settledHeap(FormFixture& f)
{
    std::vector<midi::MidiBytes>().swap(f.recorder.log->messages);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return test::heapInUse();
}

// Follows the runs of a window through the generation box: "0" starts a
// run, every other number is one generation of the innermost run. A run has
// ended when a generation comes from a run further out.
class RunLedger {
public:
    explicit RunLedger(const app::TForm1& form)
    {
        QObject::connect(form.EditGeneration, &QLineEdit::textChanged, form.EditGeneration,
                         [this, &form](const QString& text) {
                             if (text == QStringLiteral("0")) {
                                 open_.push_back(0);
                                 return;
                             }
                             while (static_cast<int>(open_.size()) > form.runDepth())
                                 close();
                             ++open_.back();
                         });
    }
    // How many generations the innermost run has drawn so far.
    int innermostDrawn() const { return open_.empty() ? 0 : open_.back(); }
    int runsEnded() const { return static_cast<int>(ended_.size()); }
    // The generations each run drew, in the order the runs ended.
    std::vector<int> finish()
    {
        while (!open_.empty())
            close();
        return ended_;
    }

private:
    void close()
    {
        ended_.push_back(open_.back());
        open_.pop_back();
    }
    std::vector<int> open_;
    std::vector<int> ended_;
};

// Run pressed in the pause after every generation, four thousand times, which
// nested on the call stack would take some 12 MB of stack (about 3 KB a
// level), beyond the 8 MB that a program's main thread gets. The stack stays
// where the first run put it, however deep the runs nest.
TEST(NestedRuns, PressingRunInEveryPauseNestsWithoutGrowingTheStack)
{
    constexpr int Depth = 4000;
    FormFixture f;
    auto& form = *f.form;
    const std::size_t heapBefore = settledHeap(f);
    std::uintptr_t stackAtFirstPause = 0;
    std::uintptr_t deepestStack = UINTPTR_MAX;
    std::size_t heapAtDepth = 0;
    const std::uintptr_t testStack = test::stackHere();
    InPauses presser(form, [&] {
        const std::uintptr_t here = test::stackHere();
        if (stackAtFirstPause == 0)
            stackAtFirstPause = here;
        deepestStack = std::min(deepestStack, here);
        if (form.runDepth() < Depth) {
            pressRun(form);
        } else {
            std::vector<midi::MidiBytes>().swap(f.recorder.log->messages);
            heapAtDepth = test::heapInUse();
            form.close();
        }
    });
    pressRun(form);

    EXPECT_EQ(form.deepestRunDepth(), Depth);
    EXPECT_EQ(form.runDepth(), 0) << "closing ended every run";
    ASSERT_NE(stackAtFirstPause, 0u);
    EXPECT_LE(stackAtFirstPause - deepestStack, 512u) << "the stack grew with the nesting";
    std::printf("deepest nesting %d; stack below the test at the first pause %zu bytes, at the deepest %zu bytes; "
                "heap per nested run %.1f bytes\n",
                form.deepestRunDepth(), static_cast<std::size_t>(testStack - stackAtFirstPause),
                static_cast<std::size_t>(testStack - deepestStack),
                (static_cast<double>(heapAtDepth) - static_cast<double>(heapBefore)) / Depth);
}

// Nesting ends by itself only as time passes: every run draws its own 40
// generations, with a pause after each, before the run it was started in
// goes on. The presses come in pauses after the first, a middle and the last
// generation of the innermost run (one in the last pause means that run
// returns together with the new one), and every fourth press waits until
// one more run has ended, so that the nesting goes down as well as up.
TEST(NestedRuns, EveryRunDrawsItsFortyGenerationsBeforeTheRunBelowGoesOn)
{
    constexpr int Presses = 30;
    constexpr int PressAfter[] = {3, 40, 1, 25, 40, 39, 2, 12};
    constexpr auto Pause = std::chrono::milliseconds(2);
    FormFixture f;
    auto& form = *f.form;
    form.setRunPause(Pause);
    RunLedger ledger(form);
    int presses = 1;
    InPauses presser(form, [&] {
        if (presses < Presses && ledger.runsEnded() >= presses / 4
            && ledger.innermostDrawn() >= PressAfter[presses % std::size(PressAfter)]) {
            ++presses;
            pressRun(form);
        }
    });
    QElapsedTimer clock;
    clock.start();
    pressRun(form);
    const auto elapsed = std::chrono::milliseconds(clock.elapsed());

    const std::vector<int> runs = ledger.finish();
    EXPECT_EQ(runs, std::vector<int>(Presses, 40));
    EXPECT_EQ(form.runDepth(), 0);
    EXPECT_GT(form.deepestRunDepth(), 2);
    EXPECT_LT(form.deepestRunDepth(), Presses);
    // Each generation is followed by a pause; a pause that a press cut short
    // is the only one that may be shorter.
    EXPECT_GE(elapsed, (40 * Presses - Presses) * Pause);
    std::printf("%d runs, nested %d deep at most, drew %d generations in %lld ms\n", Presses, form.deepestRunDepth(),
                40 * Presses, static_cast<long long>(elapsed.count()));
}

// What nested runs take while they last is given back when they end: after
// one round of nested runs has warmed every cache, further rounds leave the
// heap where the first one left it. Each round nests as deep as the first:
// Run is pressed in the first pause of each new innermost run, until eight
// are in progress.
TEST(NestedRuns, MemoryReturnsToItsLevelOnceTheRunsHaveEnded)
{
    constexpr int Depth = 8;
    FormFixture f;
    auto& form = *f.form;
    // What one round did: its presses of Run, and the most runs in progress
    // at once in its pauses. A round of its own for each, since the window
    // keeps the deepest nesting of all its runs.
    struct Round {
        int presses = 0;
        int deepest = 0;
    };
    auto round = [&] {
        Round r;
        InPauses presser(form, [&] {
            r.deepest = std::max(r.deepest, form.runDepth());
            if (form.runDepth() < Depth && form.runDepth() == r.deepest) {
                ++r.presses;
                pressRun(form);
            }
        });
        ++r.presses;
        pressRun(form);
        EXPECT_EQ(form.runDepth(), 0);
        EXPECT_EQ(r.presses, Depth)
            << "a press for each of its runs: the first, and one in the first pause of every run but the innermost";
        EXPECT_EQ(r.deepest, Depth) << "the runs of this round nested";
        return r;
    };
    std::vector<std::size_t> after;
    std::vector<Round> rounds;
    after.reserve(3); // before the level, so that they take no more of the heap after it
    rounds.reserve(3);
    round();
    const std::size_t level = settledHeap(f);
    for (int i = 0; i < 3; ++i) {
        rounds.push_back(round());
        after.push_back(settledHeap(f));
    }
    EXPECT_EQ(form.deepestRunDepth(), Depth);
    for (const std::size_t heap : after)
        EXPECT_LE(heap, level + 4096) << "the heap grew by " << heap - level << " bytes";
    std::printf("heap after the first round %zu bytes; after each further round %+lld, %+lld, %+lld bytes "
                "(presses %d, %d, %d; nested %d, %d, %d deep)\n",
                level, static_cast<long long>(after[0] - level), static_cast<long long>(after[1] - level),
                static_cast<long long>(after[2] - level), rounds[0].presses, rounds[1].presses, rounds[2].presses,
                rounds[0].deepest, rounds[1].deepest, rounds[2].deepest);
}

} // namespace
