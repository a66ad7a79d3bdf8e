// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

namespace app {

// The window's text needs the system's list of fonts, which takes a while to
// read the first time. The program reads it on threads of its own while it
// starts, in two steps, so that the window, when it is built, finds it read.

// The font configuration: its files parsed and the font caches opened, once
// for the process. It needs no application object, so it can be read while
// that connects to the display.
void loadFontConfiguration();

// The toolkit's own list of fonts, made from that configuration. It needs
// the application object.
void readFontList();

} // namespace app
