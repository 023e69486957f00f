// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pairing/approver/approver_vocabulary.h"

namespace elvarin::pairing {

// The relay's snapshot of one session, defined by the relay layer; these
// records only carry it.
struct RelaySession;

// The small immutable values passed between the ceremony, its store, the
// controller and the approver page. Each prints as "<Type redacted>".

// The registry's public keys of the account's current key; nothing private.
struct ApproverPublicIdentity {
  std::string account_id;
  std::string kid;
  std::vector<std::byte> uk_public;   // exactly 32, X25519
  std::vector<std::byte> uak_public;  // exactly 32, Ed25519

  // core::ValueError for a key of another size or an empty identifier.
  static ApproverPublicIdentity make(std::string account_id, std::string kid, std::vector<std::byte> uk_public,
                                     std::vector<std::byte> uak_public);
  friend bool operator==(const ApproverPublicIdentity&, const ApproverPublicIdentity&) = default;
};

// What the person compared; the only record holding the transcript and the
// displayed fingerprint.
struct ApproverConfirmation {
  std::vector<std::byte> transcript;
  std::string displayed_fingerprint;  // 19 characters, four groups of four
  std::shared_ptr<const RelaySession> relay_document;
};

// The result of every ceremony operation. `condition` holds an
// ApproverCondition or ApproverLocalCondition token.
struct ApproverUpdate {
  std::optional<ApproverState> state;
  std::optional<std::string> condition;
  std::optional<ApproverDisposition> disposition;
  std::optional<std::string> terminal_reason;
  std::optional<double> retry_after;  // seconds
  std::optional<std::int64_t> generation;
  bool reauthentication_required = false;
  bool reread_required = false;
  std::optional<std::string> event;  // only "receipt_confirmed"
  std::optional<std::int64_t> remaining_seconds;
  friend bool operator==(const ApproverUpdate&, const ApproverUpdate&) = default;
};

inline constexpr std::string_view kReceiptConfirmedEvent = "receipt_confirmed";

// One input to the ceremony: "discovery", "params_reply", "document",
// "failure", "cancel", "mismatch" or "check_deadline".
struct ApproverInput {
  std::string kind;
  std::shared_ptr<const RelaySession> document;
  std::optional<ApproverCondition> condition;
  std::int64_t attempt = 0;
};

std::ostream& operator<<(std::ostream& out, const ApproverPublicIdentity& value);
std::ostream& operator<<(std::ostream& out, const ApproverConfirmation& value);
std::ostream& operator<<(std::ostream& out, const ApproverUpdate& value);
std::ostream& operator<<(std::ostream& out, const ApproverInput& value);

}  // namespace elvarin::pairing
