// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_vocabulary.h"

#include <array>

namespace elvarin::custody {
namespace {

constexpr std::array kFailures = {CustodyFailure::CORRUPT,         CustodyFailure::LOCKED,
                                  CustodyFailure::DOMAIN_CONFLICT, CustodyFailure::INVALID_ACCOUNT_ID,
                                  CustodyFailure::MISSING,         CustodyFailure::RECORD_CHANGED,
                                  CustodyFailure::STORAGE_FAILURE};
constexpr std::array kPurposes = {CustodyPurpose::REVEAL_AFTER_REAUTHENTICATION, CustodyPurpose::PASSWORD_MANAGER_SAVE,
                                  CustodyPurpose::RECOVERY};
constexpr std::array kStates = {CustodyState::NONE, CustodyState::PENDING, CustodyState::UK_ONLY, CustodyState::FULL};
constexpr std::array kOutcomes = {InstallOutcome::INSTALLED, InstallOutcome::STAGED, InstallOutcome::UNKNOWN_COMMIT,
                                  InstallOutcome::DISCARDED};

template <class Enum, std::size_t N>
std::optional<Enum> from_token(const std::array<Enum, N>& members, std::string_view token) noexcept {
  for (const Enum member : members) {
    if (to_token(member) == token) return member;
  }
  return std::nullopt;
}

template <class Enum, std::size_t N>
bool contains(const std::array<Enum, N>& members, Enum value) noexcept {
  for (const Enum member : members) {
    if (member == value) return true;
  }
  return false;
}

}  // namespace

std::string_view to_token(CustodyFailure failure) noexcept {
  switch (failure) {
    case CustodyFailure::CORRUPT:
      return "corrupt";
    case CustodyFailure::LOCKED:
      return "locked";
    case CustodyFailure::DOMAIN_CONFLICT:
      return "domain_conflict";
    case CustodyFailure::INVALID_ACCOUNT_ID:
      return "invalid_account_id";
    case CustodyFailure::MISSING:
      return "missing";
    case CustodyFailure::RECORD_CHANGED:
      return "record_changed";
    case CustodyFailure::STORAGE_FAILURE:
      return "storage_failure";
  }
  return "invalid";
}

std::string_view to_token(CustodyPurpose purpose) noexcept {
  switch (purpose) {
    case CustodyPurpose::REVEAL_AFTER_REAUTHENTICATION:
      return "reveal_after_reauthentication";
    case CustodyPurpose::PASSWORD_MANAGER_SAVE:
      return "password_manager_save";
    case CustodyPurpose::RECOVERY:
      return "recovery";
  }
  return "invalid";
}

std::string_view to_token(CustodyState state) noexcept {
  switch (state) {
    case CustodyState::NONE:
      return "none";
    case CustodyState::PENDING:
      return "pending";
    case CustodyState::UK_ONLY:
      return "uk_only";
    case CustodyState::FULL:
      return "full";
  }
  return "invalid";
}

std::string_view to_token(InstallOutcome outcome) noexcept {
  switch (outcome) {
    case InstallOutcome::INSTALLED:
      return "installed";
    case InstallOutcome::STAGED:
      return "staged";
    case InstallOutcome::UNKNOWN_COMMIT:
      return "unknown_commit";
    case InstallOutcome::DISCARDED:
      return "discarded";
  }
  return "invalid";
}

std::optional<CustodyFailure> custody_failure_from_token(std::string_view token) noexcept {
  return from_token(kFailures, token);
}
std::optional<CustodyPurpose> custody_purpose_from_token(std::string_view token) noexcept {
  return from_token(kPurposes, token);
}
std::optional<CustodyState> custody_state_from_token(std::string_view token) noexcept {
  return from_token(kStates, token);
}
std::optional<InstallOutcome> install_outcome_from_token(std::string_view token) noexcept {
  return from_token(kOutcomes, token);
}

bool is_member(CustodyFailure failure) noexcept { return contains(kFailures, failure); }
bool is_member(CustodyPurpose purpose) noexcept { return contains(kPurposes, purpose); }
bool is_member(CustodyState state) noexcept { return contains(kStates, state); }
bool is_member(InstallOutcome outcome) noexcept { return contains(kOutcomes, outcome); }

}  // namespace elvarin::custody
