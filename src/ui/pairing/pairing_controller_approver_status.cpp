// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_approver_status.h"

#include <algorithm>
#include <cmath>

namespace elvarin::ui::approver_pacing {

using pairing::ApproverDisposition;
using pairing::ApproverState;

std::optional<std::int64_t> remaining_after(const pairing::ApproverUpdate& update, double elapsed_seconds) {
  if (!update.remaining_seconds) return std::nullopt;
  const double left = static_cast<double>(*update.remaining_seconds) - std::max(0.0, elapsed_seconds);
  const auto value = static_cast<std::int64_t>(std::floor(std::max(0.0, left)));
  if (update.state == ApproverState::POSTED && value <= 0) return std::nullopt;
  return value;
}

ApproverStatus status_of(const pairing::ApproverUpdate& update, std::optional<std::int64_t> remaining) {
  ApproverStatus status;
  if (update.condition) {
    if (const auto local = pairing::approver_local_condition_from_token(*update.condition)) {
      status.condition = *local;
    } else if (const auto condition = pairing::approver_condition_from_token(*update.condition)) {
      status.condition = *condition;
    }
  }
  if (update.disposition) status.disposition = *update.disposition;
  status.reauthentication_required = update.reauthentication_required;
  status.reread_required = update.reread_required;
  status.remaining_seconds = remaining;
  return status;
}

bool awaiting_receipt(const pairing::ApproverUpdate& update) {
  if (update.state != ApproverState::POSTED || !update.condition) return false;
  const auto condition = pairing::approver_condition_from_token(*update.condition);
  return condition == pairing::ApproverCondition::MISSING_ACK ||
         condition == pairing::ApproverCondition::TRANSPORT_ERROR;
}

bool waits_without_timer(const pairing::ApproverUpdate& update, std::int64_t next_attempt) {
  if (update.reauthentication_required) return true;
  if (update.state == ApproverState::POSTED) return false;
  if (update.disposition == ApproverDisposition::REFUSE_AND_RETAIN)
    return !update.reread_required && !awaiting_receipt(update);
  if (update.disposition == ApproverDisposition::RETRY_BOUNDED)
    return !update.retry_after || next_attempt > kMaxRetryAttempts;
  return false;
}

std::chrono::milliseconds hint_interval(double seconds) {
  const double ms = std::isfinite(seconds) ? std::trunc(seconds * 1000.0) : static_cast<double>(kMaxInterval.count());
  const double clamped =
      std::clamp(ms, static_cast<double>(kMinInterval.count()), static_cast<double>(kMaxInterval.count()));
  return std::chrono::milliseconds(static_cast<std::int64_t>(clamped));
}

Rearm rearm_after(const pairing::ApproverUpdate& update, std::int64_t retry_attempt) {
  Rearm plan;
  plan.retry_attempt = retry_attempt;
  if (update.reauthentication_required) return plan;
  // The transfer is out: a posted run polls for its receipt whatever one
  // answer refused ("sent", a bad acknowledgement, a passing storage
  // failure), until the ceremony ends it.
  const bool posted = update.state == ApproverState::POSTED;
  if (!posted && update.disposition == ApproverDisposition::REFUSE_AND_RETAIN && !update.reread_required &&
      !awaiting_receipt(update)) {
    return plan;
  }
  if (update.disposition == ApproverDisposition::RETRY_BOUNDED) {
    plan.retry_attempt = std::min<std::int64_t>(retry_attempt + 1, kMaxRetryAttempts + 1);
    if (!posted && (!update.retry_after || plan.retry_attempt > kMaxRetryAttempts)) return plan;
  } else {
    plan.retry_attempt = 0;
  }
  if (update.retry_after) plan.hint = hint_interval(*update.retry_after);
  plan.arm = true;
  return plan;
}

}  // namespace elvarin::ui::approver_pacing
