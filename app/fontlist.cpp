// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/fontlist.h"

#include <QFontDatabase>
#include <QStandardPaths>
#include <QStringList>

#include <mutex>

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

QString windowFontStandIn()
{
    static std::once_flag added;
    std::call_once(added, [] {
        const QString file
            = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("wine/fonts/tahoma.ttf"));
        // Without it, the system's sans-serif face stands in, as the window's
        // font list says; the face is added or it is not, nothing to report.
        if (!file.isEmpty())
            QFontDatabase::addApplicationFont(file);
    });
    return QStringLiteral("Tahoma");
}

void readFontList()
{
    // Added first, so that the list is read once, with the stand-in in it.
    windowFontStandIn();
    [[maybe_unused]] const auto families = QFontDatabase::families();
}

} // namespace app
