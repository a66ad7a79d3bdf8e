// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QString>

namespace app {

// The window's text needs the system's list of fonts, which takes a while to
// read the first time. The program reads it on threads of its own while it
// starts, in two steps, so that the window, when it is built, finds it read.

// The font configuration: its files parsed and the font caches opened, once
// for the process. It needs no application object, so it can be read while
// that connects to the display.
void loadFontConfiguration();

// The toolkit's own list of fonts, made from that configuration, with the
// window font's stand-in in it. It needs the application object.
void readFontList();

// The window is designed for MS Sans Serif at 11 pixels. Where that is
// missing, Tahoma stands in: Microsoft's own successor of it for dialogs,
// made to its widths, so that every control's text fits its designed place
// as it did, the rule names included. Wine's Tahoma, metric-compatible with
// Microsoft's (Debian's fonts-wine), lies outside the folders fontconfig
// reads, so the program adds it itself, once: the font thread while the
// program starts, or the window, whichever comes first. Answers the family
// to ask for after the designed one, which is only there once added.
QString windowFontStandIn();

} // namespace app
