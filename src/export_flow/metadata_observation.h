// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <optional>

#include "core/json/json.h"

namespace elvarin::export_flow {

// The drift fence of a fresh export read: nine places of one raw meeting
// document ("id", "updated_at", "deleted_at", "transcript_status",
// "notes_status", then the revision and the representation of "title" and
// of "speaker_renames" under "content_state"). A missing place differs from
// null, and two places are equal only with the same JSON kind and an equal
// value, so 1 and 1.0 differ and so do true and 1. Total over any value.
class MetadataObservation {
 public:
  static constexpr std::size_t kPlaces = 9;

  static MetadataObservation of(const core::json::Value& raw_meeting);

  friend bool operator==(const MetadataObservation& a, const MetadataObservation& b);

 private:
  std::array<std::optional<core::json::Value>, kPlaces> places_;
};

}  // namespace elvarin::export_flow
