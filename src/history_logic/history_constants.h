// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace elvarin::history_logic {

// Meeting cards per page of the History list.
inline constexpr std::size_t kHistoryBatchSize = 100;

// Fixed English abbreviations, never the user's locale, so headings and card
// dates read the same on every machine. Monday first.
inline constexpr std::array<std::string_view, 7> kWeekdayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
inline constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The refusal box while protection keeps the pane read-only; the body is
// also the tool tip of every disabled mutation control.
inline constexpr std::string_view kReadOnlyRefusalTitle = "Read-Only While Protecting";
inline constexpr std::string_view kReadOnlyRefusalBody =
    "Elvarin couldn't finish protecting your notes. You can keep reading them, but meetings and folders can't be "
    "changed until protection finishes.";

}  // namespace elvarin::history_logic
