// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sealing_vocabulary/content_mode.h"

namespace elvarin::history_logic {

// What the injected content-mode provider answers: the account it speaks
// for and that account's mode, each possibly none.
struct ContentModeReply {
  std::optional<std::string> account_id;
  std::optional<sealing::ContentMode> mode;

  friend bool operator==(const ContentModeReply&, const ContentModeReply&) = default;
};
using ContentModeReplyProvider = std::function<ContentModeReply()>;

// The provider's answer; none when there is no provider or it throws.
std::optional<ContentModeReply> call_content_mode_provider(const ContentModeReplyProvider& provider) noexcept;

// The account and mode to search and render with.
struct ResolvedContentMode {
  std::optional<std::string> account_id;
  sealing::ContentMode mode = sealing::ContentMode::SEALED;

  friend bool operator==(const ResolvedContentMode&, const ResolvedContentMode&) = default;
};

// Fails closed to sealed: without a cache owner (non-empty text) the answer
// is (none, sealed); a missing answer or mode, a mode outside ContentMode,
// or an answer for another account (exact comparison) gives (owner,
// sealed); otherwise (owner, the answered mode). The account is always the
// owner's, so a marker is never recorded under another account.
ResolvedContentMode resolve_content_mode(const std::optional<ContentModeReply>& answer,
                                         const std::optional<std::string>& cache_owner_id);

}  // namespace elvarin::history_logic
