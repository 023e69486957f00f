// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/gate_token.h"

#include <mutex>
#include <ostream>

namespace elvarin::pairing {

// Issues one-use gate tokens and tells whether they still hold. Minting stores a token with its
// account, session and the account's epoch; consume takes it out and returns the binding, which
// current can later test against the epoch again. invalidate moves the epoch, so bindings already
// consumed go stale along with the tokens it drops.
std::ostream& operator<<(std::ostream& out, const GateToken&) { return out << "<GateToken redacted>"; }
std::ostream& operator<<(std::ostream& out, const GateBinding&) { return out << "<GateBinding redacted>"; }

ApproverGateIssuer::~ApproverGateIssuer() = default;

std::uint64_t ApproverGateIssuer::epoch_locked(std::string_view account_id) const {
  const auto found = epochs_.find(account_id);
  return found == epochs_.end() ? 0 : found->second;
}

std::uint64_t ApproverGateIssuer::epoch(std::string_view account_id) {
  const std::lock_guard guard(lock_);
  return epoch_locked(account_id);
}

GateTokenHandle ApproverGateIssuer::mint(const std::string& account_id, const std::string& session_id) {
  return mint_bound(account_id, session_id);
}

GateTokenHandle ApproverGateIssuer::mint_bound(const std::string& account_id, const std::string& session_id) {
  const std::lock_guard guard(lock_);
  auto token = std::make_shared<const GateToken>(GateToken::Key{});
  // The entry shares ownership of the token, so the address used as its key cannot be reused while
  // it is listed.
  tokens_.emplace(token.get(), std::pair{token, GateBinding{account_id, session_id, epoch_locked(account_id)}});
  return token;
}

std::optional<GateBinding> ApproverGateIssuer::consume(const GateTokenHandle& token, std::string_view account_id,
                                                       std::string_view session_id) {
  if (!token) return std::nullopt;
  const std::lock_guard guard(lock_);
  const auto found = tokens_.find(token.get());
  if (found == tokens_.end()) return std::nullopt;
  GateBinding binding = std::move(found->second.second);
  // Erased before the comparison, so a token presented for the wrong session is used up as well.
  tokens_.erase(found);
  if (binding.account_id != account_id || binding.session_id != session_id ||
      binding.epoch != epoch_locked(account_id)) {
    return std::nullopt;
  }
  return binding;
}

bool ApproverGateIssuer::current(const std::optional<GateBinding>& binding) {
  if (!binding) return false;
  const std::lock_guard guard(lock_);
  return epoch_locked(binding->account_id) == binding->epoch;
}

void ApproverGateIssuer::invalidate(std::string_view account_id) {
  const std::lock_guard guard(lock_);
  auto found = epochs_.find(account_id);
  // An unlisted account is at epoch 0. It is entered as 0 and raised to 1, which makes bindings
  // minted at 0 stale.
  if (found == epochs_.end()) found = epochs_.emplace(std::string(account_id), 0).first;
  ++found->second;
  for (auto it = tokens_.begin(); it != tokens_.end();) {
    it = it->second.second.account_id == account_id ? tokens_.erase(it) : std::next(it);
  }
}

}  // namespace elvarin::pairing
