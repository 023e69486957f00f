// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::test_support::fake_backend {

// RFC 6238 with the authenticator-app defaults: HMAC-SHA1, 30 s steps,
// six digits. The secret is unpadded upper-case base32.
inline constexpr std::chrono::seconds kTotpStep{30};

std::int64_t totp_step(std::chrono::system_clock::time_point at);
std::string totp_code(std::string_view base32_secret, std::int64_t step);
inline std::string totp_code(std::string_view base32_secret, std::chrono::system_clock::time_point at) {
  return totp_code(base32_secret, totp_step(at));
}
// The step within one step either side of `at` whose code matches, or none.
std::optional<std::int64_t> matching_totp_step(std::string_view base32_secret, std::string_view code,
                                               std::chrono::system_clock::time_point at);
// 20 random bytes as base32 (32 characters).
std::string random_totp_secret();

}  // namespace elvarin::test_support::fake_backend
