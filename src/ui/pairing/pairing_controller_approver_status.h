// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "pairing/approver/approver_records.h"
#include "ui/pairing/pairing_controller_values.h"

// How a settled approver update is shown and paced. Pure; any thread.
namespace elvarin::ui::approver_pacing {

// A retry_bounded update re-arms at most this many times in a row.
inline constexpr std::int64_t kMaxRetryAttempts = 5;
inline constexpr std::chrono::milliseconds kMinInterval{1};
inline constexpr std::chrono::milliseconds kMaxInterval{5000};

// The update's remaining seconds less the time since it was sampled,
// rounded down, not below zero; none at "posted" once nothing is left.
std::optional<std::int64_t> remaining_after(const pairing::ApproverUpdate& update, double elapsed_seconds);

// What the page sees: a local condition where the text is one, the
// ceremony's otherwise, `none` and `no_action` when absent.
ApproverStatus status_of(const pairing::ApproverUpdate& update, std::optional<std::int64_t> remaining);

// "posted" while the receipt is missing or its poll failed in transport.
bool awaiting_receipt(const pairing::ApproverUpdate& update);

// Nothing would wake the run but the person: reauthentication, a retained
// refusal without a reread or an awaited receipt, or a bounded retry
// without a hint or past its last attempt (`next_attempt` counts from 1).
bool waits_without_timer(const pairing::ApproverUpdate& update, std::int64_t next_attempt);

// A retry hint in whole milliseconds (truncated), clamped to 1..5000.
std::chrono::milliseconds hint_interval(double seconds);

// The timer plan after a settled, non-terminal update.
struct Rearm {
  bool arm = false;
  std::int64_t retry_attempt = 0;                 // the run's count afterwards
  std::optional<std::chrono::milliseconds> hint;  // replaces the interval
};
Rearm rearm_after(const pairing::ApproverUpdate& update, std::int64_t retry_attempt);

}  // namespace elvarin::ui::approver_pacing
