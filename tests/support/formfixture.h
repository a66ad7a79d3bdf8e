// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "app/completingcombobox.h"
#include "app/programstate.h"
#include "app/unit1.h"
#include "tests/support/recordingoutput.h"

#include <QLineEdit>
#include <QString>
#include <QTest>

#include <memory>

namespace test {

// A fresh program state and main window on a recording port, as the program
// builds them at start. Needs a QApplication (the offscreen platform will do).
struct FormFixture {
    app::ProgramState state;
    RecordingPort recorder;
    midi::MidiPort* devices[1] = {&recorder.port};
    std::unique_ptr<app::TForm1> form;

    FormFixture()
    {
        form = std::make_unique<app::TForm1>(state, devices);
        form->setRunPause(std::chrono::milliseconds(1));
        form->show();
    }
    const std::vector<midi::MidiBytes>& messages() const { return recorder.messages(); }
};

// Types over the whole text of a list, as after a triple click.
inline void typeOver(app::CompletingComboBox* list, const QString& text)
{
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
}

} // namespace test
