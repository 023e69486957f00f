// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::custody {

// The key-epoch vocabulary: the epoch fields of the server's user-key record
// and the problem codes by which the server refuses a write because the
// account key rotated. Pure; any thread. Epochs are never printed.

enum class EpochState {
  KNOWN,    // "known"
  UNKNOWN,  // "unknown"
};

std::string_view to_token(EpochState state) noexcept;

// Known exactly when the epoch is present; anything else is refused at
// construction (core::ValueError).
class EpochReading {
 public:
  EpochReading(EpochState state, std::optional<std::int64_t> key_epoch, bool rotation_required = true);

  static EpochReading known(std::int64_t key_epoch, bool rotation_required = true) {
    return EpochReading(EpochState::KNOWN, key_epoch, rotation_required);
  }
  static EpochReading unknown(bool rotation_required = true) {
    return EpochReading(EpochState::UNKNOWN, std::nullopt, rotation_required);
  }

  EpochState state() const noexcept { return state_; }
  const std::optional<std::int64_t>& key_epoch() const noexcept { return key_epoch_; }
  bool rotation_required() const noexcept { return rotation_required_; }

  friend bool operator==(const EpochReading&, const EpochReading&) = default;

 private:
  EpochState state_;
  std::optional<std::int64_t> key_epoch_;
  bool rotation_required_;
};

// State and rotation flag only.
std::ostream& operator<<(std::ostream& out, const EpochReading& reading);

// A write refused with one of these codes was refused because the account
// key rotated.
inline constexpr std::array<std::string_view, 2> ROTATION_CONFLICT_CODES = {"key_epoch_conflict",
                                                                            "key_rotation_required"};

// The server's conflict reasons this build knows. Advisory only: the
// vocabulary is the server's and open, and no decision depends on it.
inline constexpr std::array<std::string_view, 10> KNOWN_CONFLICT_REASONS = {
    "stale_archive",           "epoch_conflict",          "archive_rebound",
    "staging_expired",         "staging_unknown",         "recovery_regression",
    "transition_not_open",     "transition_not_prepared", "rotation_cooldown_active",
    "transition_not_committed"};

inline constexpr std::size_t MAX_CONFLICT_REASON_CHARS = 64;

// The epoch reading of a decoded user-key body; never raises.
EpochReading read_epoch(const core::json::Value& body) noexcept;

// True for a backend failure whose code is in ROTATION_CONFLICT_CODES.
bool is_rotation_conflict(const std::exception& failure) noexcept;

// The server's reason for a rotation conflict (1 to
// MAX_CONFLICT_REASON_CHARS characters), or nothing; never raises. Callers
// never use it to decide whether a conflict happened.
std::optional<std::string> conflict_reason(const std::exception& failure) noexcept;

}  // namespace elvarin::custody
