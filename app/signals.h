// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

class QWidget;

namespace app {

// From now on SIGTERM and SIGINT close the window the way its close button
// does, so that the program ends as it always ends: every run stops at its
// next pause, the notes are silenced, the outputs are closed and the exit
// code is 0. A second signal of the same kind, should the first not have
// ended the program, ends it at once as the system would.
void closeOnTerminationSignals(QWidget& window);

} // namespace app
