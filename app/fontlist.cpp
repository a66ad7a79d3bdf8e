// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "fontlist.h"

#include <QFontDatabase>
#include <QStringList>

#include <fontconfig/fontconfig.h>

namespace app {

void loadFontConfiguration()
{
    // The toolkit's own call later finds the configuration loaded. Should
    // loading fail, the toolkit tries again and copes, so the answer is not
    // looked at. Two threads that load it at once are safe: the library
    // keeps one of the two.
    [[maybe_unused]] const FcBool loaded = FcInit();
}

void readFontList()
{
    [[maybe_unused]] const auto families = QFontDatabase::families();
}

} // namespace app
