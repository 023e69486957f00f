// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/json/json.h"

// Sign-in answers. Field names are the backend's wire keys. Each from_dict
// takes one decoded answer and returns a whole record or throws
// core::ValueError with a fixed message; members a record does not name are
// ignored. Printed forms never show a token or a challenge id.
namespace elvarin::api {

// An access and refresh token pair (mutable). The refresh token is single use.
struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  std::chrono::seconds expires_in{0};  // as reported; nothing schedules a refresh from it

  static TokenPair from_dict(const core::json::Value& value);
  // {access_token, refresh_token, expires_in} in that order: the vault form.
  core::json::Value to_dict() const;
  // TokenPair(access_token='***', refresh_token='***', expires_in=N)
  std::string repr() const;
  friend bool operator==(const TokenPair&, const TokenPair&) = default;
};

// A server-held continuation asking for an authenticator-app code (mutable).
struct MFAChallenge {
  std::string status;        // "mfa_required"
  std::string challenge_id;  // never printed
  std::string factor_type;   // "totp"
  std::chrono::seconds expires_in{0};

  static MFAChallenge from_dict(const core::json::Value& value);
  std::string repr() const;
  friend bool operator==(const MFAChallenge&, const MFAChallenge&) = default;
};

// A continuation asking for the six-digit code the service e-mailed (immutable).
struct EmailVerificationChallenge {
  std::string status;        // "email_verification_required"
  std::string challenge_id;  // never printed
  std::string factor_type;   // "email_otp"
  std::chrono::seconds expires_in{0};
  std::optional<std::string> detail;

  static EmailVerificationChallenge from_dict(const core::json::Value& value);
  std::string repr() const;  // omits the detail
  friend bool operator==(const EmailVerificationChallenge&, const EmailVerificationChallenge&) = default;
};

// The start of a browser sign-in protected by PKCE (immutable).
struct BrowserAuthStart {
  std::string authorization_url;
  std::string state;
  std::chrono::seconds expires_in{0};  // no upper bound here

  static BrowserAuthStart from_dict(const core::json::Value& value);
  friend bool operator==(const BrowserAuthStart&, const BrowserAuthStart&) = default;
};

std::ostream& operator<<(std::ostream& out, const TokenPair& record);
std::ostream& operator<<(std::ostream& out, const MFAChallenge& record);
std::ostream& operator<<(std::ostream& out, const EmailVerificationChallenge& record);

}  // namespace elvarin::api
