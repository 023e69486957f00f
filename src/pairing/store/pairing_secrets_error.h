// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace elvarin::pairing {

// The closed failures of the pairing stores (new device and approver).
enum class PairingSecretsFailure {
  CORRUPT,          // "corrupt": validation, authentication, digest, magic or decryption failed
  MISSING,          // "missing": a record is read and no row exists
  DELETED,          // "deleted": a deletion intent exists, or the secrets are gone
  STORAGE_FAILURE,  // "storage_failure": the file system or anything else failed
  EXPIRED,          // "expired": a record is read after its row expired
  UNKNOWN_COMMIT,   // "unknown_commit": custody reconciliation is unresolved
};

std::string_view to_token(PairingSecretsFailure failure) noexcept;
std::optional<PairingSecretsFailure> pairing_secrets_failure_from_token(std::string_view token) noexcept;
std::ostream& operator<<(std::ostream& out, PairingSecretsFailure failure);

// Carries only its code: no cause, path, id or material. what() is the
// code's token; the printed form is "<PairingSecretsError redacted>".
class PairingSecretsError : public core::Error {
 public:
  explicit PairingSecretsError(PairingSecretsFailure code);
  // A token that names no member is "corrupt".
  static PairingSecretsError from_token(std::string_view token) noexcept;

  PairingSecretsFailure code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "PairingSecretsError"; }

 private:
  PairingSecretsFailure code_;
};

std::ostream& operator<<(std::ostream& out, const PairingSecretsError& error);

[[noreturn]] void fail(PairingSecretsFailure code);
// CORRUPT unless the condition holds.
void require(bool condition);

// The stores' failure boundary: PairingSecretsError passes with its code,
// the two vault suspensions pass as new errors of their kind (Unavailable
// with status -1), value, type, key and JSON errors become CORRUPT and
// everything else STORAGE_FAILURE. Nothing of the underlying failure
// survives.
[[noreturn]] void rethrow_at_boundary(std::exception_ptr failure);

// How a failure would cross the boundary: its code (none for a vault
// suspension), and whether it is one of the two suspensions.
bool is_code(std::exception_ptr failure, PairingSecretsFailure code);
bool is_suspension(std::exception_ptr failure);

template <class F>
decltype(auto) safe(F&& operation) {
  try {
    return operation();
  } catch (...) {
    rethrow_at_boundary(std::current_exception());
  }
}

}  // namespace elvarin::pairing
