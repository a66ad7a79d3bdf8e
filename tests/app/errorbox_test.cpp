// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/application.h"
#include "tests/support/skiprule.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// An object whose every event handler throws, as a faulty handler would.
class Thrower : public QObject {
public:
    bool event(QEvent*) override { throw std::runtime_error("the handler failed"); }
};

struct SeenBox {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Counts the boxes answered, so a second box for the same failure would show up as 2.
    int boxes = 0;
};

// Answers the error box the moment it shows, noting what it said, for as
// long as the answering timer it returns lives.
QTimer* answerErrorBoxes(SeenBox& seen)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [&seen] {
        // The timer has to tick while the box is open, from whichever event loop runs then; a tick
        // that finds no active modal message box does nothing.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.text = box->text();
            seen.icon = box->icon();
            ++seen.boxes;
            box->accept();
        }
    });
    timer->start(5);
    return timer;
}

TEST(ErrorBox, AnExceptionFromAHandlerIsShownAndTheLoopGoesOn)
{
    QWidget window; // the program's window stays open behind the box
    window.show();
    SeenBox seen;
    answerErrorBoxes(seen);
    Thrower thrower;
    bool ranAfter = false;
    // Posted from inside the loop, so that the handler throws while exec() is delivering events
    // and not before it starts.
    QTimer::singleShot(0, [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
    // Leaves the box 300 ms to show and be answered, then ends the loop; had the exception ended
    // it earlier, ranAfter would still be false.
    QTimer::singleShot(300, [&] {
        ranAfter = true;
        QCoreApplication::quit();
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(seen.boxes, 1);
    EXPECT_EQ(seen.text, QStringLiteral("the handler failed"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_TRUE(ranAfter) << "the event loop went on after the box";
}

struct EscapeCase {
    const char* name;
    std::function<void()> body;
    int exitCode;
    int boxes;
    QString text;
};

TEST(ErrorBox, AnExceptionThatEscapesTheProgramIsShownAndTheExitCodeIsOne)
{
    // The thrown 42 is no std::exception and so has no what() to show, but it must still give one
    // box and exit code 1.
    const EscapeCase cases[] = {
        {"a standard exception", [] { throw std::runtime_error("the outputs failed"); }, 1, 1,
         QStringLiteral("the outputs failed")},
        {"something else thrown", [] { throw 42; }, 1, 1, QString()},
        {"nothing thrown", [] {}, 0, 0, QString()},
    };
    for (const EscapeCase& escape : cases) {
        SCOPED_TRACE(escape.name);
        SeenBox seen;
        // Declared after seen and so destroyed before it, because the timer's handler writes to
        // seen through a reference.
        const std::unique_ptr<QTimer> answering(answerErrorBoxes(seen));
        EXPECT_EQ(app::runShowingErrors(escape.body), escape.exitCode);
        EXPECT_EQ(seen.boxes, escape.boxes);
        EXPECT_EQ(seen.text, escape.text);
        // Without a box the icon keeps its initial NoIcon.
        if (escape.boxes > 0) {
            EXPECT_EQ(seen.icon, QMessageBox::Critical);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The 0 keeps a platform that the environment already names. Qt reads the variable when the
    // application is constructed, so it has to be set before that.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app::Application application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return test::runAllTests();
}
