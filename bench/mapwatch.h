// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Notes when the X server tells a window of this process that it has been
// mapped (MapNotify), the moment the window is on the screen, and prints it
// on the steady clock once: "MAPPED <nanoseconds>". Shared by the start-up
// probe and its baseline, the bare window.

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace bench {

class MapWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        // An xcb event starts with its type; the top bit marks one sent by
        // another client.
        constexpr std::uint8_t MapNotify = 19;
        if (seen_ || eventType != "xcb_generic_event_t")
            return false;
        if ((*static_cast<const std::uint8_t*>(message) & 0x7F) != MapNotify)
            return false;
        seen_ = true;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("MAPPED %lld\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        return false;
    }

private:
    bool seen_ = false;
};

} // namespace bench
