// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/approver/approver_lock_order.h"

namespace elvarin::pairing {

class ApproverGateIssuer;

// A one-use permission to confirm one ceremony. Opaque: no fields, compared
// by identity; only an issuer makes one, and it is worth something only
// while its issuer's table binds it to a current epoch.
class GateToken final {
 public:
  GateToken(const GateToken&) = delete;
  GateToken& operator=(const GateToken&) = delete;

 private:
  friend class ApproverGateIssuer;
  struct Key {};

 public:
  explicit GateToken(Key) noexcept {}
};
using GateTokenHandle = std::shared_ptr<const GateToken>;

// What a token was minted for.
struct GateBinding {
  std::string account_id;
  std::string session_id;
  std::uint64_t epoch = 0;
  friend bool operator==(const GateBinding&, const GateBinding&) = default;
};

std::ostream& operator<<(std::ostream& out, const GateToken& token);
std::ostream& operator<<(std::ostream& out, const GateBinding& binding);

// The table of live tokens and per-account epochs. Every operation runs
// under one re-entrant lock of rank ISSUER, the last in the approving
// device's lock order (ceremony, custody, issuer): nothing is called back
// while it is held. Tokens and epochs live in memory only.
//
// Thread: any thread.
class ApproverGateIssuer {
 public:
  ApproverGateIssuer() = default;
  virtual ~ApproverGateIssuer();
  ApproverGateIssuer(const ApproverGateIssuer&) = delete;
  ApproverGateIssuer& operator=(const ApproverGateIssuer&) = delete;

  // A new token bound to the account, the session and the account's
  // current epoch. The presence gate refuses this path.
  virtual GateTokenHandle mint(const std::string& account_id, const std::string& session_id);
  // Removes the token whether or not it matches; its binding when it was
  // bound to exactly this account, session and the current epoch.
  std::optional<GateBinding> consume(const GateTokenHandle& token, std::string_view account_id,
                                     std::string_view session_id);
  // The binding is present and its account's epoch has not moved.
  bool current(const std::optional<GateBinding>& binding);
  // Moves the account's epoch and drops every token bound to it.
  void invalidate(std::string_view account_id);
  std::uint64_t epoch(std::string_view account_id);

  // For a claim that must not interleave with a mint, a consume or an
  // invalidation (re-entrant: the operations above may run inside).
  RankedRecursiveMutex& lock() noexcept { return lock_; }

 protected:
  // The minting itself, for subclasses that gate it; takes the lock.
  GateTokenHandle mint_bound(const std::string& account_id, const std::string& session_id);

 private:
  std::uint64_t epoch_locked(std::string_view account_id) const;

  RankedRecursiveMutex lock_{ApproverLockRank::ISSUER};
  std::map<const GateToken*, std::pair<GateTokenHandle, GateBinding>> tokens_;
  std::map<std::string, std::uint64_t, std::less<>> epochs_;
};

}  // namespace elvarin::pairing
