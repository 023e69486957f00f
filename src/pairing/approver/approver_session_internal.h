// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cmath>
#include <string>
#include <string_view>

#include "core/error.h"
#include "pairing/relay/relay_timing.h"

namespace elvarin::pairing::approver_detail {

// The ceremony's internal signals; none leaves ApproverSession.
// A snapshot, the registry identity or custody does not match the bound one.
ELVARIN_DEFINE_ERROR(IdentityError, core::Error, "IdentityError");
// Custody's key id is no longer the bound one.
ELVARIN_DEFINE_ERROR(KeyChange, core::Error, "KeyChange");
// Custody refused the adoption: "deleted", "revoked" or "superseded".
class AdoptionRefusal : public core::Error {
 public:
  explicit AdoptionRefusal(std::string reason) : core::Error("Custody adoption was refused."), reason_(std::move(reason)) {}
  std::string_view type_token() const noexcept override { return "AdoptionRefusal"; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

inline WallTime to_wall(double unix_seconds) {
  return WallTime(std::chrono::microseconds(static_cast<std::int64_t>(std::llround(unix_seconds * 1e6))));
}
inline double unix_seconds(WallTime at) {
  return static_cast<double>(at.time_since_epoch().count()) / 1e6;
}

}  // namespace elvarin::pairing::approver_detail
