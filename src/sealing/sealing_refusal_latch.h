// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.h"

namespace elvarin::sealing {

enum class ProtectionRequirement {
  PROTECTION_REQUIRED,  // "protection_required": no plaintext use until protected
  UPDATE_REQUIRED,      // "update_required": this client must be updated first
};

std::string_view to_token(ProtectionRequirement requirement) noexcept;

// (account id, protection generation)
using ProtectionKey = std::pair<std::string, std::int64_t>;

// The protection requirement the server's sealing refusals raise for the
// current account and protection attempt, cleared once the content mode
// shows that sealing has begun. In memory only; the host replaces it when
// account content is cleared.
//
// Thread: GUI thread only (refusals arrive through queued signals); no lock.
class SealingRefusalLatch {
 public:
  std::optional<ProtectionRequirement> current(std::string_view account_id, std::int64_t generation) const;

  // A sealing refusal for the account; false when it is not the current
  // pair. An update requirement never falls back within one pair.
  bool observe(std::string_view account_id, std::int64_t generation, std::optional<std::string_view> reason,
               const ProtectionKey& current_key);

  // A content-mode record the client read. Sealing counts as begun for mode
  // sealing or sealed, or a non-empty text in "sealing_started_at" (the one
  // reading of that member everywhere).
  bool observe_mode(std::string_view account_id, std::int64_t generation, const core::json::Value& record,
                    const ProtectionKey& current_key);

  const std::optional<ProtectionKey>& key() const noexcept { return key_; }
  const std::optional<ProtectionRequirement>& value() const noexcept { return value_; }

 private:
  std::optional<ProtectionKey> key_;
  std::optional<ProtectionRequirement> value_;
};

// True when a content-mode record says sealing has begun: mode sealing or
// sealed, or "sealing_started_at" a non-empty text.
bool sealing_has_begun(const core::json::Value& record);

}  // namespace elvarin::sealing
