// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/display.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace app {

namespace {

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isX11(std::string_view platform)
{
    return platform == "xcb";
}

bool isWayland(std::string_view platform)
{
    return platform.starts_with("wayland");
}

xcb_connection_t* connectX11(const std::string& displayName)
{
    xcb_connection_t* connection = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    // A connection that failed is still an object of its own, freed alike.
    if (xcb_connection_has_error(connection) == 0)
        return connection;
    xcb_disconnect(connection);
    return nullptr;
}

void quietLog(const char*, va_list) {}

// libwayland's default: its messages as they are, on standard error.
void standardErrorLog(const char* format, va_list arguments)
{
    std::vfprintf(stderr, format, arguments);
}

wl_display* connectWayland()
{
    // libwayland says on standard error why it could not connect; here that
    // is only a question, and the one line that answers it is the program's.
    wl_log_set_handler_client(quietLog);
    wl_display* display = wl_display_connect(nullptr);
    wl_log_set_handler_client(standardErrorLog);
    return display;
}

std::string quoted(const std::string& text)
{
    return '"' + text + '"';
}

} // namespace

DisplaySetting displaySetting(int argc, const char* const* argv)
{
    DisplaySetting setting;
    setting.qpaPlatform = environment("QT_QPA_PLATFORM").value_or(std::string());
    setting.x11Display = environment("DISPLAY");
    setting.waylandDisplay = environment("WAYLAND_DISPLAY");
    setting.waylandSession = environment("XDG_SESSION_TYPE") == "wayland";
    // Qt takes these with one dash or two, the last one given counting.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument.starts_with("--"))
            argument.remove_prefix(1);
        if (argument == "-platform")
            setting.platformArgument = argv[++i];
        else if (argument == "-display")
            setting.displayArgument = argv[++i];
    }
    return setting;
}

std::vector<std::string> platformsToTry(const DisplaySetting& setting)
{
    const std::string& names = !setting.platformArgument.empty() ? setting.platformArgument : setting.qpaPlatform;
    std::vector<std::string> platforms;
    if (names.empty()) {
        // Qt's own order; X11 is the default of Debian's Qt, tried last.
        if (setting.waylandDisplay || setting.waylandSession)
            platforms.emplace_back("wayland");
        platforms.emplace_back("xcb");
        return platforms;
    }
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t end = std::min(names.find(';', start), names.size());
        const std::string entry = names.substr(start, end - start);
        const std::string name = lowerCase(entry.substr(0, entry.find(':')));
        if (!name.empty())
            platforms.push_back(name);
        start = end + 1;
    }
    return platforms;
}

bool needsDisplayServer(std::string_view platform)
{
    return isX11(platform) || isWayland(platform);
}

DisplayCheck::DisplayCheck(const DisplaySetting& setting)
{
    std::string missing;
    bool triedX11 = false;
    bool triedWayland = false;
    for (const std::string& platform : platformsToTry(setting)) {
        if (!needsDisplayServer(platform))
            return;
        if (isX11(platform) && !triedX11) {
            triedX11 = true;
            const std::string name = !setting.displayArgument.empty() ? setting.displayArgument
                                                                      : setting.x11Display.value_or(std::string());
            x11_ = connectX11(name);
            if (x11_)
                return;
            missing += missing.empty() ? "" : " and ";
            missing += name.empty() ? "no X server (DISPLAY is not set)" : "no X server at " + quoted(name);
        } else if (isWayland(platform) && !triedWayland) {
            triedWayland = true;
            // A socket handed over in WAYLAND_SOCKET can be taken only once;
            // it is left to Qt.
            if (environment("WAYLAND_SOCKET"))
                return;
            wayland_ = connectWayland();
            if (wayland_)
                return;
            missing += missing.empty() ? "" : " and ";
            missing += setting.waylandDisplay ? "no Wayland compositor at " + quoted(*setting.waylandDisplay)
                                              : "no Wayland compositor (WAYLAND_DISPLAY is not set)";
        }
    }
    if (!missing.empty())
        problem_ = "cannot open the window: " + missing;
}

DisplayCheck::~DisplayCheck()
{
    close();
}

void DisplayCheck::close()
{
    if (x11_)
        xcb_disconnect(x11_);
    if (wayland_)
        wl_display_disconnect(wayland_);
    x11_ = nullptr;
    wayland_ = nullptr;
}

} // namespace app
