// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_errors/api_error.h"

namespace elvarin::api {

// Reasons a two-factor error may keep; any other reason is dropped.
inline constexpr std::array<std::string_view, 6> kTwoFactorSafeReasons = {
    "not_pending", "not_configured", "sign_in_method", "already_enabled", "identity_ambiguous", "organization_managed"};

// Common base of the two-factor errors. Whatever they are built with, they
// keep only a safe classification: their class's fixed code, the given
// status, no prose, no Retry-After, and extensions holding at most a safe
// "reason" and an "attempts_remaining" integer from 0 to 5.
class TwoFactorError : public ElvarinAPIError {
 public:
  std::string_view type_token() const noexcept override { return "TwoFactorError"; }

 protected:
  TwoFactorError(std::string_view fixed_code, int status, const ProblemMembers& members);
};

// The common shape of the four two-factor types: built like every backend
// error, keeping only the status and the two safe extensions.
template <class Derived>
class TwoFactorErrorOf : public TwoFactorError {
 public:
  TwoFactorErrorOf(std::string /*code*/, int status, std::optional<std::string> /*detail*/ = std::nullopt,
                   const ProblemMembers& members = {})
      : TwoFactorError(Derived::kCode, status, members) {}
  std::string_view type_token() const noexcept override { return Derived::kTypeToken; }
  APIErrorPtr rebuild(std::string code, int status, std::optional<std::string> detail,
                      ProblemMembers members) const override {
    return std::make_unique<Derived>(std::move(code), status, std::move(detail), members);
  }

 protected:
  void throw_self() const override { throw static_cast<const Derived&>(*this); }
};

class TwoFactorUnavailableError : public TwoFactorErrorOf<TwoFactorUnavailableError> {
 public:
  static constexpr std::string_view kCode = "two_factor_unavailable";
  static constexpr std::string_view kTypeToken = "TwoFactorUnavailableError";
  using TwoFactorErrorOf::TwoFactorErrorOf;
  std::optional<std::string> reason() const { return detail::text_extension(*this, "reason", false); }
};

// The enrolment state no longer permits the step.
class TwoFactorConflictError : public TwoFactorErrorOf<TwoFactorConflictError> {
 public:
  static constexpr std::string_view kCode = "two_factor_conflict";
  static constexpr std::string_view kTypeToken = "TwoFactorConflictError";
  using TwoFactorErrorOf::TwoFactorErrorOf;
  std::optional<std::string> reason() const { return detail::text_extension(*this, "reason", false); }
};

// A code was rejected without ending the session.
class TwoFactorCodeInvalidError : public TwoFactorErrorOf<TwoFactorCodeInvalidError> {
 public:
  static constexpr std::string_view kCode = "two_factor_code_invalid";
  static constexpr std::string_view kTypeToken = "TwoFactorCodeInvalidError";
  using TwoFactorErrorOf::TwoFactorErrorOf;
  std::optional<std::int64_t> attempts_remaining() const {
    return detail::integer_extension(*this, "attempts_remaining");
  }
};

// The enrolment expired or used up its code attempts.
class TwoFactorEnrollmentExpiredError : public TwoFactorErrorOf<TwoFactorEnrollmentExpiredError> {
 public:
  static constexpr std::string_view kCode = "two_factor_enrollment_expired";
  static constexpr std::string_view kTypeToken = "TwoFactorEnrollmentExpiredError";
  using TwoFactorErrorOf::TwoFactorErrorOf;
};

}  // namespace elvarin::api
