// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sync/sync_failure_info.h"

namespace elvarin::sync {

// An integer field of a sync event, or none. A truth value never converts
// to one.
class EventInteger {
 public:
  EventInteger() noexcept = default;
  EventInteger(std::nullopt_t) noexcept {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) EventInteger(T value)
  noexcept : value_(static_cast<std::int64_t>(value)) {}
  EventInteger(bool) = delete;
  EventInteger(std::optional<std::int64_t> value) noexcept : value_(value) {}

  const std::optional<std::int64_t>& value() const noexcept { return value_; }

 private:
  std::optional<std::int64_t> value_;
};

// The counters written beside a failed pass's classification.
struct SyncFailedCounts {
  EventInteger attempt;
  EventInteger pages_applied;
  std::optional<bool> baseline_pending;
};

// The fields of one finished pass; `mode` outside "account", "control_only"
// and "remote_wipe" is written "other".
struct SyncCompleted {
  EventInteger attempt;
  std::string_view mode;
  EventInteger pages_applied;
  EventInteger resources_applied;
  std::optional<bool> baseline_pending;
  std::optional<bool> durable_commit;
};

// One admission decision; an outcome or reason outside its set is written
// "other".
struct SyncAdmission {
  EventInteger attempt;
  std::string_view outcome;
  std::string_view reason;
  std::optional<bool> baseline_pending;
  std::optional<bool> control_only;
  std::optional<bool> control_first;
  std::optional<bool> protection_open;
  std::optional<bool> device_locked;
};

// The sync events of the runtime log. Every text is coerced to its
// vocabulary's fallback and every absent value is written as null, so no
// record is lost to the allow-list. Never throw; any thread.
void emit_sync_failed(const SyncFailureInfo& info, const SyncFailedCounts& counts) noexcept;
void emit_sync_completed(const SyncCompleted& completed) noexcept;
void emit_sync_admission(const SyncAdmission& admission) noexcept;

}  // namespace elvarin::sync
