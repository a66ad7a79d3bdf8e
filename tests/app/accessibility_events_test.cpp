// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The events the window raises for a screen reader. Qt raises them only
// while an assistive client listens, which takes its real platform: so this
// test starts a display (Xvfb), a private session bus and the accessibility
// bus on it (Debian's at-spi2-core), says there that a client listens, and
// catches the events with Qt's update handler before they would leave the
// process. Where a server cannot start, every test skips with the reason.

#include "app/completingcombobox.h"
#include "automaton/gridview.h"
#include "keyboard/geometry.h"
#include "keyboard/picture.h"
#include "tests/support/formfixture.h"
#include "tests/support/skiprule.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace {

// Why the tests cannot run here, or empty.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): main learns it before any fixture runs
std::string unavailable;

struct Caught {
    QAccessible::Event type;
    QObject* object;
    int child;
    QAccessible::State changed;
    QAccessibleTableModelChangeEvent::ModelChangeType change{};
    int firstRow = -1;
    int lastRow = -1;
};

// What the update handler caught, since the fixture began.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): Qt's update handler is a bare function
std::vector<Caught> caught;

void catchEvent(QAccessibleEvent* event)
{
    Caught c{event->type(), event->object(), event->child(), {}};
    if (const auto* state = dynamic_cast<const QAccessibleStateChangeEvent*>(event))
        c.changed = state->changedStates();
    if (const auto* change = dynamic_cast<const QAccessibleTableModelChangeEvent*>(event)) {
        c.change = change->modelChangeType();
        c.firstRow = change->firstRow();
        c.lastRow = change->lastRow();
    }
    caught.push_back(c);
}

class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!unavailable.empty())
            GTEST_SKIP() << unavailable;
        f = std::make_unique<test::FormFixture>();
        f->form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f->form.get()));
        QApplication::processEvents();
        caught.clear();
        previous = QAccessible::installUpdateHandler(catchEvent);
    }
    void TearDown() override
    {
        if (unavailable.empty())
            QAccessible::installUpdateHandler(previous);
        f.reset();
    }
    static std::vector<Caught> of(QObject* object, QAccessible::Event type)
    {
        std::vector<Caught> found;
        for (const auto& c : caught)
            if (c.object == object && c.type == type)
                found.push_back(c);
        return found;
    }
    void clickKey(int note)
    {
        const auto r = keyboard::lightedPart(note);
        QTest::mouseClick(f->form->ImageKeyboard, Qt::LeftButton, {},
                          QPoint(r.left + r.width / 2, r.top + r.height / 2));
    }

    std::unique_ptr<test::FormFixture> f;
    QAccessible::UpdateHandler previous = nullptr;
};

// A key that lights or goes dark raises one state-change event of its
// pressed state, for that key alone; a key struck again while lit raises
// none.
TEST_F(Events, EachKeyThatLightsOrGoesDarkRaisesItsStateChange)
{
    clickKey(60);
    clickKey(61);
    clickKey(60);
    auto changes = of(f->form->ImageKeyboard, QAccessible::StateChanged);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].child, 60 - 35);
    EXPECT_EQ(changes[1].child, 61 - 35);
    for (const auto& c : changes)
        EXPECT_TRUE(c.changed.pressed);
    caught.clear();
    QTest::mouseClick(f->form->ButtonQuiet, Qt::LeftButton);
    changes = of(f->form->ImageKeyboard, QAccessible::StateChanged);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].child, 60 - 35);
    EXPECT_EQ(changes[1].child, 61 - 35);
}

// A drawn row raises one table-change event: one per generation, never one
// per cell; a new run begins with one reset.
TEST_F(Events, EachGenerationDrawnRaisesOneTableChange)
{
    test::typeOver(f->form->ComboBoxNeighbors, "1 or 2");
    caught.clear();
    QTest::mouseClick(f->form->ButtonRun, Qt::LeftButton);
    const auto changes = of(f->form->PaintBox1, QAccessible::TableModelChanged);
    ASSERT_EQ(changes.size(), 41u);
    EXPECT_EQ(changes[0].change, QAccessibleTableModelChangeEvent::ModelReset);
    for (int row = 0; row < 40; ++row) {
        const auto& c = changes[static_cast<std::size_t>(row) + 1];
        EXPECT_EQ(c.change, QAccessibleTableModelChangeEvent::RowsInserted);
        EXPECT_EQ(c.firstRow, row);
        EXPECT_EQ(c.lastRow, row);
    }
    EXPECT_TRUE(of(f->form->PaintBox1, QAccessible::StateChanged).empty());
}

// The key under the cursor takes the focus as the cursor moves, and when the
// picture takes the focus; so does the cell under the grid's cursor.
TEST_F(Events, TheCursorsKeyOrCellHasTheFocus)
{
    auto* picture = f->form->ImageKeyboard;
    QTest::keyClick(picture, Qt::Key_Right);
    QTest::keyClick(picture, Qt::Key_Right);
    QTest::keyClick(picture, Qt::Key_Left);
    auto focus = of(picture, QAccessible::Focus);
    ASSERT_EQ(focus.size(), 3u);
    EXPECT_EQ(focus[0].child, 61 - 35);
    EXPECT_EQ(focus[1].child, 62 - 35);
    EXPECT_EQ(focus[2].child, 61 - 35);

    QTest::mouseClick(f->form->ButtonRun, Qt::LeftButton);
    picture->setFocus(Qt::TabFocusReason);
    caught.clear();
    QTest::keyClick(picture, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), f->form->PaintBox1);
    QApplication::processEvents();
    QTest::keyClick(f->form->PaintBox1, Qt::Key_Down);
    QTest::keyClick(f->form->PaintBox1, Qt::Key_End);
    focus = of(f->form->PaintBox1, QAccessible::Focus);
    // Qt's own event for the grid, then its cell 0, 0; then each move.
    ASSERT_EQ(focus.size(), 4u);
    EXPECT_EQ(focus[0].child, -1);
    EXPECT_EQ(focus[1].child, 0);
    EXPECT_EQ(focus[2].child, 47);
    EXPECT_EQ(focus[3].child, 47 + 46);

    // Back on the picture, its key after Qt's event for the picture.
    caught.clear();
    QTest::keyClick(f->form->PaintBox1, Qt::Key_Backtab);
    QApplication::processEvents();
    focus = of(picture, QAccessible::Focus);
    ASSERT_EQ(focus.size(), 2u);
    EXPECT_EQ(focus[0].child, -1);
    EXPECT_EQ(focus[1].child, 61 - 35);
}

// The desk of servers: started before the application, stopped after it.
class Desk {
public:
    Desk() = default;
    ~Desk()
    {
        // Last started, first stopped.
        std::for_each(processes_.rbegin(), processes_.rend(), [](const auto& process) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        });
    }
    // Each server is stopped once, by the desk that started it.
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    // Empty when all is up, else why not.
    std::string start()
    {
        if (!dir_.isValid())
            return "no temporary folder";
        const QString launcher = findLauncher();
        for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-send"})
            if (QStandardPathsFind(tool).isEmpty())
                return std::string("missing ") + tool;
        if (launcher.isEmpty())
            return "no at-spi-bus-launcher (Debian package at-spi2-core)";
        // A display of this process's own number: tests run side by side.
        int display = 1000 + static_cast<int>(QCoreApplication::applicationPid() % 30000);
        while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)))
            ++display;
        const QString name = QStringLiteral(":%1").arg(display);
        spawn("Xvfb", {name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        if (!waitFor([&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(display)); }))
            return "Xvfb did not start";
        qputenv("DISPLAY", name.toUtf8());
        const QString bus = dir_.filePath(QStringLiteral("bus"));
        spawn("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus});
        if (!waitFor([&] { return QFileInfo::exists(bus); }))
            return "the session bus did not start";
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).toUtf8());
        spawn(launcher, {"--launch-immediately"});
        const auto busCall = [](const QStringList& args) {
            QProcess call;
            call.start(QStringLiteral("dbus-send"),
                       QStringList{"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus"} + args);
            return call.waitForFinished(10000) && call.exitStatus() == QProcess::NormalExit && call.exitCode() == 0;
        };
        if (!waitFor([&] { return busCall({"org.a11y.Bus.GetAddress"}); }))
            return "the accessibility bus did not start";
        // What Orca says when it starts: a client listens.
        if (!busCall({"org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                      "variant:boolean:true"}))
            return "the accessibility bus refused IsEnabled";
        qputenv("QT_QPA_PLATFORM", "xcb");
        return {};
    }

private:
    static QString QStandardPathsFind(const char* tool)
    {
        for (const QString& dir : qEnvironmentVariable("PATH").split(QLatin1Char(':')))
            if (QFileInfo(QDir(dir).filePath(QString::fromLatin1(tool))).isExecutable())
                return QDir(dir).filePath(QString::fromLatin1(tool));
        return {};
    }
    static QString findLauncher()
    {
        for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
            if (QFileInfo(QString::fromLatin1(path)).isExecutable())
                return QString::fromLatin1(path);
        return {};
    }
    void spawn(const QString& program, const QStringList& args)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        // Killed with this test, should it die.
        process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process->start(program, args);
        process->waitForStarted(5000);
        processes_.push_back(std::move(process));
    }
    template<typename Ready>
    static bool waitFor(Ready ready)
    {
        QElapsedTimer timer;
        timer.start();
        while (!ready()) {
            if (timer.elapsed() > 20000)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests starts nothing.
    if (GTEST_FLAG_GET(list_tests))
        return test::runAllTests();
    Desk desk;
    unavailable = desk.start();
    if (!unavailable.empty()) {
        // Without a display the application still needs a platform.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication application(argc, argv);
        return test::runAllTests();
    }
    QApplication application(argc, argv);
    // Qt turns its accessibility on once it has found the bus a client
    // listens on.
    QElapsedTimer timer;
    timer.start();
    while (!QAccessible::isActive() && timer.elapsed() < 20000)
        QTest::qWait(50);
    if (!QAccessible::isActive())
        unavailable = "Qt's accessibility did not turn on with the accessibility bus";
    return test::runAllTests();
}
