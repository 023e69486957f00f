// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_order_ranks.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "ask/ask_start_time.h"

namespace elvarin::ask {

// Turns start times and ids into small integers that sort the same way. Both functions sort the
// distinct values and give each meeting the position of its own value, so equal values share a
// rank and ranks have no gaps.
std::vector<std::uint32_t> time_ranks(const std::vector<const core::Meeting*>& meetings) {
  std::vector<std::optional<std::int64_t>> seconds(meetings.size());
  std::vector<std::int64_t> distinct;
  for (std::size_t m = 0; m < meetings.size(); ++m) {
    seconds[m] = start_seconds(meetings[m]->started_at);
    if (seconds[m]) distinct.push_back(*seconds[m]);
  }
  std::sort(distinct.begin(), distinct.end(), std::greater<>());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::uint32_t> out(meetings.size());
  for (std::size_t m = 0; m < meetings.size(); ++m) {
    // The search needs the same descending comparator as the sort. Times 300, unreadable, 500, 300
    // give ranks 1, 2, 0, 1: an unreadable time takes the end position, one past the oldest.
    const auto at =
        seconds[m] ? std::lower_bound(distinct.begin(), distinct.end(), *seconds[m], std::greater<>()) : distinct.end();
    out[m] = static_cast<std::uint32_t>(at - distinct.begin());
  }
  return out;
}

std::vector<std::uint32_t> id_ranks(const std::vector<std::string_view>& ids) {
  std::vector<std::string_view> distinct = ids;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::uint32_t> out(ids.size());
  for (std::size_t m = 0; m < ids.size(); ++m) {
    out[m] = static_cast<std::uint32_t>(std::lower_bound(distinct.begin(), distinct.end(), ids[m]) - distinct.begin());
  }
  return out;
}

}  // namespace elvarin::ask
