// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "pairing/store/pairing_records.h"

namespace elvarin::pairing {

// A row file is read up to this many bytes; a longer one fails to parse.
inline constexpr std::size_t kMaxRowFile = 8193;

// The non-secret catalogue row of one session: the authority on whether it
// exists and which phase it is in. An immutable value; every change
// writes a whole new row.
struct PairingCatalogueRow {
  std::string session_id;
  std::string account_id;
  RowPhase phase = RowPhase::CREATED;
  double deadline_wall = 0;
  double deadline_monotonic = 0;
  double created_at = 0;
  std::optional<PairingContainerReference> container_reference;
  bool secrets_deleted = false;
  std::optional<std::string> staging_session_id;
  std::optional<double> committed_at;
  std::optional<std::string> receipt_digest;
  bool tombstone_present = false;
  bool envelope_present = false;
  std::optional<PairingContainerReference> ack_reference;
  std::optional<double> tombstone_at;
  std::optional<PairingOutcome> terminal_or_installed;
  std::int64_t ack_attempt_count = 0;
  std::optional<double> ack_last_attempt;
  bool ack_delivered = false;
  std::optional<double> ack_created_at;
  bool retention_pruning = false;

  // CORRUPT for a field out of its bounds.
  void validate() const;
  bool has_commit_evidence() const noexcept { return committed_at.has_value(); }
  friend bool operator==(const PairingCatalogueRow&, const PairingCatalogueRow&) = default;
};

// The placeholder a listing or an intent overlay gives for a session
// without a readable row: zero times, secrets deleted.
PairingCatalogueRow placeholder_row(std::string account_id, std::string session_id, RowPhase phase);

// The "row" object: all 21 members, absent values as null.
core::json::Value row_to_json(const PairingCatalogueRow& row);
// Rebuilds a row; an unknown member or a missing required one is CORRUPT,
// a missing defaulted one takes its default.
PairingCatalogueRow row_from_json(const core::json::Value& object);

// The row file: canonical JSON of {"mac": HMAC-SHA256 hex of the canonical
// "row" text, "row": ...}.
std::string encode_row_file(const PairingCatalogueRow& row, std::span<const std::byte> catalogue_key);
// Parses, authenticates (constant time) and rebuilds a row file, and checks
// it names this account and session. Every refusal is CORRUPT; total on
// any input.
PairingCatalogueRow decode_row_file(std::string_view text, std::span<const std::byte> catalogue_key,
                                    std::string_view account_id, std::string_view session_id);

std::ostream& operator<<(std::ostream& out, const PairingCatalogueRow& row);

}  // namespace elvarin::pairing
