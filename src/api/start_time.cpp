// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/start_time.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>

#include "api_errors/iso_datetime.h"

namespace elvarin::api {
namespace {

// The local wall reading of an instant, in seconds since the epoch as if it were UTC.
long long local_wall(long long instant) {
  const time_t t = static_cast<time_t>(instant);
  tm local{};
  localtime_r(&t, &local);
  return instant + local.tm_gmtoff;
}

// Solves local_wall(u) == wall for u. With two solutions (a repeated hour)
// the earlier wins; with none (a skipped hour) the later candidate.
long long local_instant(long long wall) {
  constexpr long long kMaxFold = 24 * 3600;
  const long long a = local_wall(wall) - wall;
  const long long u1 = wall - a;
  const long long t1 = local_wall(u1);
  long long b = 0;
  if (t1 == wall) {
    const long long u2 = u1 - kMaxFold;
    b = local_wall(u2) - u2;
    if (a == b) return u1;
  } else {
    b = t1 - u1;
  }
  const long long u2 = wall - b;
  const long long t2 = local_wall(u2);
  if (t2 == wall) return u2;
  if (t1 == wall) return u1;
  return std::max(u1, u2);
}

std::string offset_text(long long offset) {
  const char sign = offset < 0 ? '-' : '+';
  const long long magnitude = std::llabs(offset);
  std::string out = fmt::format("{}{:02}:{:02}", sign, magnitude / 3600, magnitude % 3600 / 60);
  if (magnitude % 60 != 0) out += fmt::format(":{:02}", magnitude % 60);
  return out;
}

}  // namespace

std::string normalize_timestamp(std::string_view text) {
  const auto parsed = parse_iso_datetime(text);
  if (!parsed || parsed->offset) return std::string(text);
  tzset();
  const long long wall = parsed->wall_as_utc().time_since_epoch().count();
  const long long instant = local_instant(wall);
  // wall - instant is the local offset, except in a skipped hour, where it is
  // the offset before the change, so the text still names the chosen instant.
  return std::string(text) + offset_text(wall - instant);
}

}  // namespace elvarin::api
