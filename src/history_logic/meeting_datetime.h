// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "api_errors/iso_datetime.h"
#include "core/transcript.h"

namespace elvarin::history_logic {

// A stored time: an ISO 8601 date ("2024-02-05", read as midnight) or
// date-time, with or without a fraction of a second and an offset or "Z".
// Without an offset the value stays naive (local wall time) and is never
// shifted. Anything else, an absent value included, gives none.
std::optional<api::IsoDateTime> parse_meeting_datetime(std::optional<std::string_view> text);

// The largest finite, positive segment end, in seconds; none without one.
std::optional<double> maximum_positive_segment_end(std::span<const core::Segment> segments);

}  // namespace elvarin::history_logic
