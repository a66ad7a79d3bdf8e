// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "application.h"
#include "skiprule.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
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
    int boxes = 0;
};

// Answers the error box the moment it shows, noting what it said.
void answerErrorBoxes(SeenBox& seen)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [&seen] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.text = box->text();
            seen.icon = box->icon();
            ++seen.boxes;
            box->accept();
        }
    });
    timer->start(5);
}

TEST(ErrorBox, AnExceptionFromAHandlerIsShownAndTheLoopGoesOn)
{
    QWidget window; // the program's window stays open behind the box
    window.show();
    SeenBox seen;
    answerErrorBoxes(seen);
    Thrower thrower;
    bool ranAfter = false;
    QTimer::singleShot(0, [&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); });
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

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app::Application application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return testing_support::runAllTests();
}
