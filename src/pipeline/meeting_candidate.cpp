// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/meeting_candidate.h"

#include <array>
#include <utility>

namespace elvarin::pipeline {
namespace {

// Holds the fixed table of known call services and builds candidates only for ids found in it, so
// the table decides which services can be reported at all. MeetingCandidate::make() takes the
// display name from the same lookup that validates the id.
struct Provider {
  std::string_view id;
  std::string_view display_name;
};

constexpr std::array<Provider, 4> kProviders = {{
    {"teams", "Microsoft Teams"},
    {"zoom", "Zoom"},
    {"webex", "Webex"},
    {"google_meet", "Google Meet"},
}};

}  // namespace

std::optional<std::string_view> provider_display_name(std::string_view provider) noexcept {
  for (const Provider& p : kProviders) {
    if (p.id == provider) return p.display_name;
  }
  return std::nullopt;
}

std::optional<MeetingCandidate> MeetingCandidate::make(std::string_view provider, std::int64_t process_id) {
  const std::optional<std::string_view> name = provider_display_name(provider);
  // The id must match exactly, so "Zoom" is refused where "zoom" is accepted.
  if (!name || process_id <= 0) return std::nullopt;
  std::string key(provider);
  key += ':';
  key += std::to_string(process_id);
  return MeetingCandidate(std::string(provider), std::string(*name), std::move(key));
}

}  // namespace elvarin::pipeline
