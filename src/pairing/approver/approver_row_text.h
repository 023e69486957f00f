// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pairing/approver/approver_row.h"
#include "pairing/store/pairing_records.h"
#include "security/secure_bytes.h"

namespace elvarin::pairing {

// The approving device's file formats. Canonical JSON; bytes inside rows and
// tombstones are {"binary": standard base64}. Every decoder is total and
// bounded, and refuses anything else as UNCERTAIN.

// MACed files are read up to this many bytes; a longer one fails to parse.
inline constexpr std::size_t kMaxApproverFile = 131072;

// The row's JSON, built in a wiping buffer; all 21 fields, absent as null.
security::SecureBytes encode_approver_row(const ApproverRow& row);
ApproverRow decode_approver_row(std::string_view text);

// The catalogue entry: which row exists and in which phase.
struct ApproverCatalogueEntry {
  std::string account_id;
  std::string session_id;
  ApproverState phase = ApproverState::DISCOVERED;
  bool pending = true;
  std::optional<PairingContainerReference> reference;  // none exactly while pending
  friend bool operator==(const ApproverCatalogueEntry&, const ApproverCatalogueEntry&) = default;
};

// {"mac": HMAC-SHA256 hex of ".json" + canonical "row", "row": {...}}.
std::string encode_catalogue_entry(const ApproverCatalogueEntry& entry, std::span<const std::byte> catalogue_key);
// Authenticates in constant time and checks the entry names this account
// and session.
ApproverCatalogueEntry decode_catalogue_entry(std::string_view text, std::span<const std::byte> catalogue_key,
                                              std::string_view account_id, std::string_view session_id);

// The tombstone file: a MACed file whose row seals the tombstone's JSON
// under the catalogue key, with associated data `associated_data`.
std::string encode_tombstone_file(const ApproverTombstone& tombstone, std::span<const std::byte> catalogue_key,
                                  std::string_view associated_data);
ApproverTombstone decode_tombstone_file(std::string_view text, std::span<const std::byte> catalogue_key,
                                        std::string_view associated_data, std::string_view account_id,
                                        std::string_view session_id);

}  // namespace elvarin::pairing
