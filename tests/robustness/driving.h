// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "unit1.h"

#include <QTimer>

#include <functional>
#include <utility>

namespace test {

// Calls act() between generations, again and again, for as long as a run of
// the window is pausing, as a user's events arrive during a run. It acts from
// a timer of its own that fires in every pass of the pause's event loop, and
// Qt never fires a timer again inside its own timeout, so act() is never
// entered twice at once.
class InPauses : public QObject {
public:
    InPauses(const app::TForm1& form, std::function<void()> act)
        : form_(form)
        , act_(std::move(act))
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (form_.runDepth() > 0)
                act_();
        });
        timer_.start(0);
    }

private:
    const app::TForm1& form_;
    std::function<void()> act_;
    QTimer timer_;
};

// The Run button pressed as a user presses it, through the window.
void pressRun(app::TForm1& form);

} // namespace test
