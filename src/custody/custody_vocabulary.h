// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::custody {

// The closed failure set every custody operation reports in; the tokens are
// what other subsystems compare, log and map to copy keys.
enum class CustodyFailure {
  CORRUPT,             // "corrupt": data fails validation, authentication or decryption
  LOCKED,              // "locked": the credential vault needs user interaction
  DOMAIN_CONFLICT,     // "domain_conflict": outside the store's domain (vault, account, folder)
  INVALID_ACCOUNT_ID,  // "invalid_account_id": not a canonical version-7 UUID
  MISSING,             // "missing": an expected record is absent
  RECORD_CHANGED,      // "record_changed": stored state is not what the operation requires
  STORAGE_FAILURE,     // "storage_failure": vault or file system failed, a value is too large
};

// Why a caller reads secret material. Nothing else is enforced on it:
// re-authentication and reconciliation stay the caller's duties.
enum class CustodyPurpose {
  REVEAL_AFTER_REAUTHENTICATION,  // "reveal_after_reauthentication"
  PASSWORD_MANAGER_SAVE,          // "password_manager_save"
  RECOVERY,                       // "recovery"
};

// What this device holds, with no claim about copies elsewhere.
enum class CustodyState {
  NONE,     // "none": no key material
  PENDING,  // "pending": enrolment made RK, UK and UAK; the words are not yet confirmed
  UK_ONLY,  // "uk_only": UK and UAK without RK (custody received by pairing)
  FULL,     // "full": RK with UK and UAK (or RK alone)
};

// The per-account result of start-up reconciliation.
enum class InstallOutcome {
  INSTALLED,       // "installed"
  STAGED,          // "staged"
  UNKNOWN_COMMIT,  // "unknown_commit"
  DISCARDED,       // "discarded"
};

std::string_view to_token(CustodyFailure failure) noexcept;
std::string_view to_token(CustodyPurpose purpose) noexcept;
std::string_view to_token(CustodyState state) noexcept;
std::string_view to_token(InstallOutcome outcome) noexcept;

// The member for an exact, case-sensitive token; none for anything else.
std::optional<CustodyFailure> custody_failure_from_token(std::string_view token) noexcept;
std::optional<CustodyPurpose> custody_purpose_from_token(std::string_view token) noexcept;
std::optional<CustodyState> custody_state_from_token(std::string_view token) noexcept;
std::optional<InstallOutcome> install_outcome_from_token(std::string_view token) noexcept;

// False for a value outside the declared members (a cast integer).
bool is_member(CustodyFailure failure) noexcept;
bool is_member(CustodyPurpose purpose) noexcept;
bool is_member(CustodyState state) noexcept;
bool is_member(InstallOutcome outcome) noexcept;

}  // namespace elvarin::custody
