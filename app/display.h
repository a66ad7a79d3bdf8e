// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct wl_display;
struct xcb_connection_t;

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

// The display server Qt will open the window on, reached before Qt is
// started; or, where every platform Qt would try needs a display server and
// none can be reached (Qt itself would abort with a core dump), why not.
class DisplayCheck {
public:
    explicit DisplayCheck(const DisplaySetting& setting);
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Why the window cannot open, as one line for standard error; empty
    // where it can, or where the platform is one Qt judges itself.
    const std::string& problem() const { return problem_; }

    // Lets the connection that reached the server go. It is held until Qt
    // has made its own, since an X server that resets or ends when its last
    // client leaves (Xvfb, xvfb-run) would otherwise do so in between.
    void close();

private:
    std::string problem_;
    xcb_connection_t* x11_ = nullptr;
    wl_display* wayland_ = nullptr;
};

} // namespace app
