// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/completion.h"

#include <algorithm>
#include <cctype>

namespace app {

// Matches typed text to a list entry by scanning for the first prefix match, and tells insertion
// from deletion by stripping the ends two texts share.
int firstEntryStartingWith(const std::vector<std::string_view>& entries, std::string_view text)
{
    // Empty text is a prefix of every entry, so without this the first one would match.
    if (text.empty())
        return -1;
    const auto lower = [](char c) {
        // tolower is undefined for negative values, which a plain char can hold.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view entry = entries[i];
        if (entry.size() >= text.size() && std::equal(text.begin(), text.end(), entry.begin(), [&](char a, char b) {
                return lower(a) == lower(b);
            }))
            return static_cast<int>(i);
    }
    return -1;
}

bool editInsertsText(std::u16string_view before, std::u16string_view after)
{
    std::size_t prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // Stopping at the prefix keeps repeated characters from counting twice: "aa" to "aaa" gives
    // prefix 2, suffix 0, and 3 > 2 reports an insertion.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix
           && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // What is left of after between the common ends is what the edit put in.
    return after.size() > prefix + suffix;
}

} // namespace app
