// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elvarin::core::crash {

// Reads an ISO-8601 date and time ("YYYY-MM-DD", then "T" or " " and
// "HH:MM[:SS[.f...]]", then optionally "Z" or "+HH:MM"/"-HH:MM"; "Z" counts
// as "+00:00") and writes it back in the canonical extended form with the
// same fields: seconds always, microseconds when non-zero, the offset when
// one was given. nullopt when the text does not parse or names no real
// date or time.
std::optional<std::string> normalize_iso_timestamp(std::string_view text);

// Unix seconds as UTC ISO-8601 text ("...+00:00"), to the nearest
// microsecond. nullopt when not finite or outside years 1 to 9999.
std::optional<std::string> iso_from_unix_seconds(double seconds);

}  // namespace elvarin::core::crash
