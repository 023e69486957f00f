// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "sealing_vocabulary/authority_snapshot.h"
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::sealing {

// What the content-mode provider has cached for the signed-in account:
// memory only. An absent floor makes no transport claim.
struct TransportFacts {
  std::optional<std::string> reported_account_id;  // as the account source gave it
  std::optional<std::string> keyable_account;      // the canonical id, when it has one
  bool damaged = false;                            // the persisted floor cannot be interpreted
  std::optional<ContentMode> floor;
};

// One credential context's ephemeral plaintext confirmation: a single slot
// holding (account id exactly as reported, credential boundary) or nothing.
// Account ids are compared exactly, never normalised. A lookup for another
// pair empties the slot, so switching away and back cannot revive it.
//
// Thread: any thread; each operation is atomic under one plain mutex.
class TransportAuthorityRegistry {
 public:
  // Stores the confirmation, replacing any other.
  void record_plaintext(const std::string& account_id, std::uint64_t credential_boundary);
  // Empties the slot: always without an account, else only when it holds that account.
  void clear(const std::optional<std::string>& account_id = std::nullopt);
  // True when the slot holds exactly this pair; otherwise empties it.
  bool confirmed(const std::string& account_id, std::uint64_t credential_boundary);

 private:
  struct Confirmation {
    std::string account_id;
    std::uint64_t credential_boundary;
  };
  std::mutex mutex_;
  std::optional<Confirmation> slot_;
};

// Whether plaintext fields may leave for the current account under the
// given boundary. Only a plaintext floor with a confirmation for exactly
// (reported id, boundary) answers PLAINTEXT_AFFIRMED; a sealing or sealed
// floor answers PROTECTED_AFFIRMED; every doubt (no account, no key, damage,
// no floor, a failing facts source) answers UNRESOLVED and clears what the
// registry held. Never throws.
AuthoritySnapshot transport_authority(const std::function<TransportFacts()>& transport_facts,
                                      std::uint64_t credential_boundary, TransportAuthorityRegistry& registry);

}  // namespace elvarin::sealing
