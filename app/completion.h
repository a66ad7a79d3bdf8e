// SPDX-FileCopyrightText: 2026 The Zandrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <string_view>
#include <vector>

namespace app {

// The first entry that begins with text, ignoring letter case, or -1.
int firstEntryStartingWith(const std::vector<std::string_view>& entries, std::string_view text);

// Whether an edit that turned before into after put any character in (typing
// or pasting), as opposed to only taking characters out.
bool editInsertsText(std::u16string_view before, std::u16string_view after);

} // namespace app
