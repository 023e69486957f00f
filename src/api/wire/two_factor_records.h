// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/wire/sign_in_records.h"
#include "core/json/json.h"

// Answers of the two-factor and password step-up routes.
namespace elvarin::api {

inline constexpr std::string_view kInvalidTwoFactorStatus = "Invalid two-factor status.";
inline constexpr std::string_view kInvalidTwoFactorResponse = "Invalid two-factor response.";

// Largest QR image accepted, and the base64 length of that many bytes.
inline constexpr std::size_t MAX_QR_BYTES = 65'536;
inline constexpr std::size_t kMaxQrBase64Chars = 4 * ((MAX_QR_BYTES + 2) / 3);
// The 8-byte signature every PNG file begins with.
inline constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The image bytes of a QR member, or nullopt: text longer than
// kMaxQrBase64Chars (refused before decoding), anything but strict standard
// base64, more than MAX_QR_BYTES bytes, or bytes without the PNG signature.
// Callers hand the image to a decoder only after this check. Never fails.
std::optional<std::vector<std::uint8_t>> checked_qr_png(const core::json::Value& value);

// From GET /v1/me/two-factor. Every failure: kInvalidTwoFactorStatus.
struct TwoFactorStatus {
  // Reasons kept; any other is dropped to nullopt.
  static constexpr std::array<std::string_view, 4> REASONS = {"not_configured", "sign_in_method", "identity_ambiguous",
                                                              "organization_managed"};

  bool enabled = false;
  bool pending = false;
  bool available = false;
  bool password_step_up = false;
  std::optional<std::string> reason;

  static TwoFactorStatus from_dict(const core::json::Value& value);
  friend bool operator==(const TwoFactorStatus&, const TwoFactorStatus&) = default;
};

// From POST /v1/me/two-factor/enrollment. Transient: never persisted, and its
// printed form shows none of the id, secret, URI or image. Every failure:
// kInvalidTwoFactorResponse; an unusable image is no failure.
struct TwoFactorEnrollment {
  std::string enrollment_id;
  std::string secret;
  std::string otpauth_uri;
  std::optional<std::vector<std::uint8_t>> qr_png;  // from "qr_code_png_base64"
  std::chrono::seconds expires_in{0};               // 1 .. 600 s

  static TwoFactorEnrollment from_dict(const core::json::Value& value);
  std::string repr() const;
  friend bool operator==(const TwoFactorEnrollment&, const TwoFactorEnrollment&) = default;
};

// The outcome of a password proof: authenticated, or a challenge to answer.
struct PasswordReauthResult {
  std::optional<MFAChallenge> challenge;

  bool authenticated() const noexcept { return !challenge.has_value(); }
  bool mfa_required() const noexcept { return challenge.has_value(); }
};

std::ostream& operator<<(std::ostream& out, const TwoFactorEnrollment& record);

}  // namespace elvarin::api
