// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace elvarin::ask {

// Why a protected Ask was refused on the device; the values are the
// refusal tokens the dialog words.
enum class RefusalReason {
  CHUNK_BOUND,
  TEXT_BOUND,
  BODY_BOUND,
  QUESTION_EMPTY,
  QUESTION_BOUND,
  HISTORY_TURN_EMPTY,
  HISTORY_TURN_BOUND,
  HISTORY_TURN_ROLE,
  DUPLICATE_CHUNK,
  SCOPE_MISMATCH,
  UNKNOWN_SELECTION,
  REVISION_CHANGED,
  UNSUBMITTED_CITATION,
};

std::string_view to_token(RefusalReason reason) noexcept;

// A local refusal: nothing was sent (or, for an unsubmitted citation,
// nothing is rendered). The message is the reason token, or the token, ": ",
// the actual value, " of at most " and the limit; it never carries a
// question, passage, title or name.
class AskEvidenceRefusal : public core::Error {
 public:
  explicit AskEvidenceRefusal(RefusalReason reason, bool presend_recheck = false);
  AskEvidenceRefusal(RefusalReason reason, std::int64_t limit, std::int64_t actual);

  std::string_view type_token() const noexcept override { return "AskEvidenceRefusal"; }
  RefusalReason reason() const noexcept { return reason_; }
  std::optional<std::int64_t> limit() const noexcept { return limit_; }
  std::optional<std::int64_t> actual() const noexcept { return actual_; }
  bool presend_recheck() const noexcept { return presend_recheck_; }
  // How far past the bound; none without one.
  std::optional<std::int64_t> overshoot() const noexcept;

 private:
  RefusalReason reason_;
  std::optional<std::int64_t> limit_;
  std::optional<std::int64_t> actual_;
  bool presend_recheck_ = false;
};

}  // namespace elvarin::ask
