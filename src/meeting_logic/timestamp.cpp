// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "meeting_logic/timestamp.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace elvarin::meeting_logic {
namespace {

// Far beyond any recording and still exact in a double, so the cast is defined.
constexpr double kMaxSeconds = 1e15;

}  // namespace

std::string format_timestamp(double seconds) {
  if (!(seconds > 0)) seconds = 0;  // NaN too
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  const auto whole = static_cast<std::int64_t>(std::trunc(seconds));
  const std::int64_t hours = whole / 3600;
  const std::int64_t minutes = whole % 3600 / 60;
  const std::int64_t secs = whole % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{:02}:{:02}", minutes, secs);
}

}  // namespace elvarin::meeting_logic
