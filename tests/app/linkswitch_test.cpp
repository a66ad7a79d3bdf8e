// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/linkswitch.h"
#include "app/runsaving.h"
#include "tests/support/savingwindow.h"

#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The entry as the program wires it, with the session's switch written down
// instead of turned: no Link may run outside a network namespace of its own.
struct LinkWindow {
    // Members are built in this order, and it matters: the constructor reaches the grid through s,
    // and a switch that starts on writes to turned while link is still being built.
    test::SavingWindow s;
    std::vector<bool> turned;
    app::LinkSwitch* link = nullptr;

    // The callback keeps this, so a LinkWindow must stay where it was built; a copy's switch would
    // still write into the first one's list.
    explicit LinkWindow(bool on)
        : link(new app::LinkSwitch(*s.form().PaintBox1, on, [this](bool state) { turned.push_back(state); }))
    {
    }
};

TEST(LinkSwitch, TheGridsMenuEndsWithItAfterASeparatorCheckableAndOff)
{
    LinkWindow w(false);
    const QList<QAction*> actions = w.s.form().PaintBox1->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8(app::SaveRunText));
    EXPECT_EQ(actions[1]->text(), QString::fromUtf8(app::SaveGridText));
    EXPECT_EQ(actions[2]->text(), QString::fromUtf8(app::SaveAudioText));
    EXPECT_TRUE(actions[3]->isSeparator());
    // Compared by pointer, so the entry in the menu is the very action the switch exposes, and
    // checking one checks the other.
    EXPECT_EQ(actions[4], w.link->action());
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Ableton Link"));
    EXPECT_TRUE(actions[4]->isCheckable());
    EXPECT_TRUE(actions[4]->isEnabled()) << "it is there before the first run too";
    EXPECT_FALSE(actions[4]->isChecked()) << "it starts off";
    EXPECT_TRUE(w.turned.empty()) << "off, nothing is turned";
}

TEST(LinkSwitch, OnTheCommandLineItStartsCheckedAndOn)
{
    LinkWindow w(true);
    EXPECT_TRUE(w.link->action()->isChecked());
    EXPECT_EQ(w.turned, std::vector<bool>{true});
}

TEST(LinkSwitch, TheKeyboardReachesItFourthAndReturnTurnsItOnAndOff)
{
    LinkWindow w(false);
    // After a run every entry is enabled, and the keyboard goes over each.
    QTest::mouseClick(w.s.form().ButtonRun, Qt::LeftButton);
    // The second pass starts from the state the first left behind, so the same keystrokes must
    // turn the switch off again.
    for (const bool expected : {true, false}) {
        // The grid's menu, as Qt builds it from the grid's actions.
        QMenu menu;
        // The menu borrows the grid's actions without owning them, so they and their check marks
        // outlive each pass's menu.
        menu.addActions(w.s.form().PaintBox1->actions());
        menu.popup(w.s.form().PaintBox1->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        std::vector<QString> reached;
        // Four presses cover five actions because the menu's keyboard movement skips the
        // separator.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(&menu, Qt::Key_Down);
            reached.push_back(menu.activeAction() ? menu.activeAction()->text() : QString());
        }
        EXPECT_EQ(reached,
                  (std::vector<QString>{QString::fromUtf8(app::SaveRunText), QString::fromUtf8(app::SaveGridText),
                                        QString::fromUtf8(app::SaveAudioText), QStringLiteral("Ableton Link")}));
        QTest::keyClick(&menu, Qt::Key_Return);
        EXPECT_EQ(w.link->action()->isChecked(), expected);
        EXPECT_EQ(w.turned.back(), expected);
    }
    EXPECT_EQ(w.turned, (std::vector<bool>{true, false}));
}

TEST(LinkSwitch, TheCommandLineAsksForItWithLinkOnly)
{
    struct Case {
        std::vector<const char*> arguments;
        bool asked;
    };
    // The third case puts the option after another option's value and before a file name. The last
    // holds near misses: a longer word, a single dash, and no dash.
    const Case cases[] = {
        {{"zandrel"}, false},
        {{"zandrel", "--link"}, true},
        {{"zandrel", "-platform", "xcb", "--link", "file.mid"}, true},
        {{"zandrel", "--linked", "-link", "link"}, false},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.arguments)
            argv.push_back(const_cast<char*>(a)); // NOLINT(cppcoreguidelines-pro-type-const-cast)
        // The argument count names the failing case, since the four cases have 1, 2, 5 and 4
        // arguments. No null ends argv here, so the count is the one bound on it.
        EXPECT_EQ(app::linkAsked(static_cast<int>(argv.size()), argv.data()), c.asked) << c.arguments.size();
    }
}

} // namespace
