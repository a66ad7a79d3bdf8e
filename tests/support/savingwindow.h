// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/outputs.h"
#include "automaton/gridview.h"
#include "tests/support/formfixture.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace test {

// The window as the program has it, with the run recording behind its port,
// in a home of its own: HOME names an empty folder of the test's while it
// lives, so that the save dialogs start there.
struct SavingWindow {
    FormFixture f;
    QTemporaryDir home;
    QByteArray oldHome = qgetenv("HOME");

    SavingWindow()
    {
        app::recordRuns(f.recorder.port, f.state.recording);
        qputenv("HOME", home.path().toUtf8());
        f.form->activateWindow();
        QApplication::setActiveWindow(f.form.get());
    }
    ~SavingWindow() { qputenv("HOME", oldHome); }
    // HOME is put back once, by the fixture that moved it.
    SavingWindow(const SavingWindow&) = delete;
    SavingWindow& operator=(const SavingWindow&) = delete;

    app::TForm1& form() const { return *f.form; }
    // The entry of the grid's menu with that text, or null.
    QAction* action(const char* text) const
    {
        for (QAction* a : form().PaintBox1->actions())
            if (a->text() == QString::fromUtf8(text))
                return a;
        return nullptr;
    }
    QString path(const QString& name) const { return home.filePath(name); }
};

// The window of type T that shows, such as a dialog, or null.
template<typename T>
T* visible()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// The files in a folder, hidden ones too.
inline QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace test
