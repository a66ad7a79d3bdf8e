// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <array>
#include <string_view>

namespace app {

// Where each control of the main window stands, in creation and tab order,
// in pixels of the window's client area. Nothing is laid out anew when the
// window is resized.
struct ControlPlace {
    std::string_view name;
    int left, top, width, height;
};

inline constexpr std::array<ControlPlace, 13> ControlTable = {{
    {"ImageKeyboard", 16, 16, 525, 140},
    {"PaintBox1", 48, 160, 513, 409},
    {"Label1", 592, 416, 35, 13},
    {"Label2", 584, 480, 81, 13},
    {"RadioGroupKeyStrike", 576, 104, 129, 49},
    {"ComboBoxPatch", 568, 16, 145, 21},
    {"ButtonQuiet", 576, 168, 129, 65},
    {"EditGeneration", 576, 248, 121, 21},
    {"ComboBoxNeighbors", 576, 280, 121, 21},
    {"ButtonRun", 576, 312, 75, 25},
    {"RadioGroupKeySustain", 584, 360, 121, 33},
    {"TrackBarLoudness", 560, 440, 150, 33},
    {"TrackBarInterval", 568, 504, 150, 33},
}};

inline constexpr int WindowLeft = 216;
inline constexpr int WindowTop = 106;
// The client area, the same under a window manager, on a bare X server and
// on Wayland.
inline constexpr int WindowClientWidth = 734;
inline constexpr int WindowClientHeight = 593;

} // namespace app
