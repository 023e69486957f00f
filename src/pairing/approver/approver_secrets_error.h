// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace elvarin::pairing {

// The closed failures of the approving device's store.
enum class ApproverSecretsFailure {
  UNCERTAIN,        // the row exists in a form that cannot be trusted, or a save breaks a row rule
  CONFLICT,         // the expected phase did not match
  MISSING,          // read found no row
  DELETED,          // the session or the account was revoked locally
  STORAGE_FAILURE,  // the file system, locking or anything else failed
};
std::string_view to_token(ApproverSecretsFailure failure) noexcept;
std::optional<ApproverSecretsFailure> approver_secrets_failure_from_token(std::string_view token) noexcept;
std::ostream& operator<<(std::ostream& out, ApproverSecretsFailure failure);

// Carries only its code; what() is the code's token.
class ApproverSecretsError : public core::Error {
 public:
  explicit ApproverSecretsError(ApproverSecretsFailure code);
  ApproverSecretsFailure code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "ApproverSecretsError"; }

 private:
  ApproverSecretsFailure code_;
};
std::ostream& operator<<(std::ostream& out, const ApproverSecretsError& error);

[[noreturn]] void fail(ApproverSecretsFailure code);

// The store's failure boundary: an ApproverSecretsError keeps its code; the
// two vault suspensions pass as fresh errors of their kind; the new-device
// store's corruption, codec errors, malformed values, wrong types, missing
// keys and failed tags are UNCERTAIN; its MISSING and DELETED keep their
// meaning; everything else is STORAGE_FAILURE. Nothing of the cause
// survives.
[[noreturn]] void rethrow_at_approver_boundary(std::exception_ptr failure);
// The code a failure would cross the boundary with (none: a suspension).
std::optional<ApproverSecretsFailure> approver_code_of(std::exception_ptr failure);

template <class F>
decltype(auto) approver_safe(F&& operation) {
  try {
    return operation();
  } catch (...) {
    rethrow_at_approver_boundary(std::current_exception());
  }
}

}  // namespace elvarin::pairing
