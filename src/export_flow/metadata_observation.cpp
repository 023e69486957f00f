// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/metadata_observation.h"

#include <string_view>

namespace elvarin::export_flow {
namespace {

using core::json::Value;

// Reduces a raw meeting document to nine optional JSON values that can be compared, so two reads
// show whether anything watched has moved. The values are copies, so an observation does not
// depend on the document it came from. Nothing here throws for an odd shape: a non-object or an
// absent name just yields an empty place.
std::optional<Value> member(const Value& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(name);
  if (found == object.end()) return std::nullopt;
  return *found;
}

// Integers are one kind whatever their sign; every other kind is its own.
int kind(const Value& value) {
  if (value.is_number_integer()) return -1;
  return static_cast<int>(value.type());
}

bool same_place(const std::optional<Value>& a, const std::optional<Value>& b) {
  if (!a || !b) return !a && !b;
  return kind(*a) == kind(*b) && *a == *b;
}

}  // namespace

MetadataObservation MetadataObservation::of(const Value& raw_meeting) {
  MetadataObservation seen;
  std::size_t i = 0;
  // The order fixes each index: five top-level names, then two fields with two facts each, 5 + 2 *
  // 2 = 9 = kPlaces. A new name needs a larger kPlaces, or the writes run past the array.
  for (const std::string_view name : {"id", "updated_at", "deleted_at", "transcript_status", "notes_status"}) {
    seen.places_[i++] = member(raw_meeting, name);
  }
  const std::optional<Value> state = member(raw_meeting, "content_state");
  for (const std::string_view field : {"title", "speaker_renames"}) {
    const std::optional<Value> facts = state ? member(*state, field) : std::nullopt;
    seen.places_[i++] = facts ? member(*facts, "revision") : std::nullopt;
    seen.places_[i++] = facts ? member(*facts, "representation") : std::nullopt;
  }
  return seen;
}

bool operator==(const MetadataObservation& a, const MetadataObservation& b) {
  for (std::size_t i = 0; i < MetadataObservation::kPlaces; ++i) {
    if (!same_place(a.places_[i], b.places_[i])) return false;
  }
  return true;
}

}  // namespace elvarin::export_flow
