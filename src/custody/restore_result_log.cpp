// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restore_result_log.h"

#include "custody/restoration_vocabulary.h"
#include "sync_vocabulary/restore_result_event.h"

namespace elvarin::custody {
namespace {

bool is_refusal_token(std::string_view text) {
  for (int value = 0;; ++value) {
    const std::string_view token = to_token(static_cast<RestorationRefusal>(value));
    if (token.empty()) return false;
    if (token == text) return true;
  }
}

}  // namespace

void emit_restore_result(const RestoreResult& result) noexcept {
  std::optional<sync::RestoreReason> reason;
  if (result.reason) reason = sync::RestoreReason{*result.reason, is_refusal_token(*result.reason)};
  sync::emit_restore_result({result.stage, result.outcome, reason, result.pending_promotion, result.has_material,
                             result.has_key_identity, result.current});
}

}  // namespace elvarin::custody
