// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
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
  explicit AdoptionRefusal(std::string reason)
      : core::Error("Custody adoption was refused."), reason_(std::move(reason)) {}
  std::string_view type_token() const noexcept override { return "AdoptionRefusal"; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
};

inline bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Zeroes a plain buffer that briefly held a secret, then empties it.
inline void wipe(std::vector<std::byte>& bytes) noexcept {
  volatile std::byte* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = std::byte{0};
  bytes.clear();
}

// Zeroes the text of a JSON member that carried a secret (A's nonce).
inline void wipe_member(core::json::Value& value, const char* key) noexcept {
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return;
  std::string& text = found->get_ref<std::string&>();
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = '\0';
}

inline WallTime to_wall(double unix_seconds) {
  return WallTime(std::chrono::microseconds(static_cast<std::int64_t>(std::llround(unix_seconds * 1e6))));
}
inline double unix_seconds(WallTime at) { return static_cast<double>(at.time_since_epoch().count()) / 1e6; }

}  // namespace elvarin::pairing::approver_detail
