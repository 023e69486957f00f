// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing_vocabulary/transport_authority.h"

namespace elvarin::sealing {

void TransportAuthorityRegistry::record_plaintext(const std::string& account_id, std::uint64_t credential_boundary) {
  std::lock_guard lock(mutex_);
  slot_ = Confirmation{account_id, credential_boundary};
}

void TransportAuthorityRegistry::clear(const std::optional<std::string>& account_id) {
  std::lock_guard lock(mutex_);
  if (!account_id || (slot_ && slot_->account_id == *account_id)) {
    slot_.reset();
  }
}

bool TransportAuthorityRegistry::confirmed(const std::string& account_id, std::uint64_t credential_boundary) {
  std::lock_guard lock(mutex_);
  if (slot_ && slot_->account_id == account_id && slot_->credential_boundary == credential_boundary) {
    return true;
  }
  slot_.reset();
  return false;
}

AuthoritySnapshot transport_authority(const std::function<TransportFacts()>& transport_facts,
                                      std::uint64_t credential_boundary, TransportAuthorityRegistry& registry) {
  std::optional<std::string> reported;
  try {
    const TransportFacts facts = transport_facts();
    reported = facts.reported_account_id;
    FieldAuthority authority = FieldAuthority::UNRESOLVED;
    if (!facts.reported_account_id || !facts.keyable_account || facts.damaged) {
      registry.clear();
    } else if (!facts.floor) {
      registry.clear();
    } else if (*facts.floor != ContentMode::PLAINTEXT) {
      registry.clear();
      authority = FieldAuthority::PROTECTED_AFFIRMED;
    } else if (registry.confirmed(*facts.reported_account_id, credential_boundary)) {
      authority = FieldAuthority::PLAINTEXT_AFFIRMED;
    }
    return AuthoritySnapshot{std::move(reported), authority, credential_boundary};
  } catch (...) {
    try {
      registry.clear();
    } catch (...) {
      // The answer is already the safe one.
    }
    return AuthoritySnapshot{std::move(reported), FieldAuthority::UNRESOLVED, credential_boundary};
  }
}

}  // namespace elvarin::sealing
