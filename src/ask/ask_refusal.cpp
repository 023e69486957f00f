// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_refusal.h"

#include <algorithm>
#include <string>

namespace elvarin::ask {

std::string_view to_token(RefusalReason reason) noexcept {
  switch (reason) {
    case RefusalReason::CHUNK_BOUND:
      return "chunk_bound";
    case RefusalReason::TEXT_BOUND:
      return "text_bound";
    case RefusalReason::BODY_BOUND:
      return "body_bound";
    case RefusalReason::QUESTION_EMPTY:
      return "question_empty";
    case RefusalReason::QUESTION_BOUND:
      return "question_bound";
    case RefusalReason::HISTORY_TURN_EMPTY:
      return "history_turn_empty";
    case RefusalReason::HISTORY_TURN_BOUND:
      return "history_turn_bound";
    case RefusalReason::HISTORY_TURN_ROLE:
      return "history_turn_role";
    case RefusalReason::DUPLICATE_CHUNK:
      return "duplicate_chunk";
    case RefusalReason::SCOPE_MISMATCH:
      return "scope_mismatch";
    case RefusalReason::UNKNOWN_SELECTION:
      return "unknown_selection";
    case RefusalReason::REVISION_CHANGED:
      return "revision_changed";
    case RefusalReason::UNSUBMITTED_CITATION:
      return "unsubmitted_citation";
  }
  return "unknown";
}

AskEvidenceRefusal::AskEvidenceRefusal(RefusalReason reason, bool presend_recheck)
    : core::Error(std::string(to_token(reason))), reason_(reason), presend_recheck_(presend_recheck) {}

AskEvidenceRefusal::AskEvidenceRefusal(RefusalReason reason, std::int64_t limit, std::int64_t actual)
    : core::Error(std::string(to_token(reason)) + ": " + std::to_string(actual) + " of at most " +
                  std::to_string(limit)),
      reason_(reason),
      limit_(limit),
      actual_(actual) {}

std::optional<std::int64_t> AskEvidenceRefusal::overshoot() const noexcept {
  if (!limit_ || !actual_) return std::nullopt;
  return std::max<std::int64_t>(0, *actual_ - *limit_);
}

}  // namespace elvarin::ask
