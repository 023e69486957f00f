// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/content_mode_resolution.h"

namespace elvarin::history_logic {
namespace {

bool is_member(sealing::ContentMode mode) { return sealing::content_mode_from_token(sealing::to_token(mode)) == mode; }

}  // namespace

std::optional<ContentModeReply> call_content_mode_provider(const ContentModeReplyProvider& provider) noexcept {
  if (!provider) return std::nullopt;
  try {
    return provider();
  } catch (...) {
    return std::nullopt;  // a raising provider reads as no answer, hence sealed
  }
}

ResolvedContentMode resolve_content_mode(const std::optional<ContentModeReply>& answer,
                                         const std::optional<std::string>& cache_owner_id) {
  if (!cache_owner_id || cache_owner_id->empty()) return {std::nullopt, sealing::ContentMode::SEALED};
  const ResolvedContentMode closed{cache_owner_id, sealing::ContentMode::SEALED};
  if (!answer || !answer->mode || !is_member(*answer->mode)) return closed;
  if (!answer->account_id || answer->account_id->empty() || *answer->account_id != *cache_owner_id) return closed;
  return {cache_owner_id, *answer->mode};
}

}  // namespace elvarin::history_logic
