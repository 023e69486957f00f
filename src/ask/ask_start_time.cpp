// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_start_time.h"

#include <string>

#include "api_errors/iso_datetime.h"

namespace elvarin::ask {

std::optional<std::int64_t> start_seconds(std::string_view started_at) {
  std::optional<api::IsoDateTime> parsed = api::parse_iso_datetime(started_at);
  if (!parsed && started_at.size() == 10) parsed = api::parse_iso_datetime(std::string(started_at) + "T00:00:00");
  if (!parsed) return std::nullopt;
  // Whole seconds already: the fraction is kept apart and only ever positive.
  const auto instant = parsed->instant().value_or(parsed->wall_as_utc());
  return instant.time_since_epoch().count();
}

}  // namespace elvarin::ask
