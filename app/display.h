// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// What decides where Qt opens the window: the environment and the command
// line, as Qt reads them. A variable that is not set has no value.
struct DisplaySetting {
    std::string qpaPlatform; // QT_QPA_PLATFORM
    std::string platformArgument; // -platform NAME
    std::string displayArgument; // -display NAME, for X11
    std::optional<std::string> x11Display; // DISPLAY
    std::optional<std::string> waylandDisplay; // WAYLAND_DISPLAY
    bool waylandSession = false; // XDG_SESSION_TYPE is "wayland"
};

DisplaySetting displaySetting(int argc, const char* const* argv);

// The platform plugins Qt 6 tries, in its order: the command line's, else
// QT_QPA_PLATFORM's, else Wayland where there is a Wayland session, then
// X11. Lower case, without their ":options".
std::vector<std::string> platformsToTry(const DisplaySetting& setting);

// Whether a platform plugin shows its windows on a display server; the
// others (offscreen, vnc, eglfs and the like) are left to Qt to judge.
bool needsDisplayServer(std::string_view platform);

// Why the window cannot open, as one line for standard error, where every
// platform Qt would try needs a display server and none can be reached (Qt
// itself would abort with a core dump); otherwise empty. It connects to the
// display servers to know.
std::string missingDisplay(const DisplaySetting& setting);

} // namespace app
