// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_secrets_error.h"

#include <array>
#include <ostream>
#include <string>
#include <utility>

#include "crypto/pairing/pairing_error.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/key_vault_error.h"

namespace elvarin::pairing {
namespace {

constexpr std::array<std::pair<ApproverSecretsFailure, std::string_view>, 5> kTokens{{
    {ApproverSecretsFailure::UNCERTAIN, "uncertain"},
    {ApproverSecretsFailure::CONFLICT, "conflict"},
    {ApproverSecretsFailure::MISSING, "missing"},
    {ApproverSecretsFailure::DELETED, "deleted"},
    {ApproverSecretsFailure::STORAGE_FAILURE, "storage_failure"},
}};

ApproverSecretsFailure from_store(PairingSecretsFailure code) noexcept {
  switch (code) {
    case PairingSecretsFailure::MISSING:
      return ApproverSecretsFailure::MISSING;
    case PairingSecretsFailure::DELETED:
      return ApproverSecretsFailure::DELETED;
    case PairingSecretsFailure::STORAGE_FAILURE:
      return ApproverSecretsFailure::STORAGE_FAILURE;
    default:
      return ApproverSecretsFailure::UNCERTAIN;
  }
}

}  // namespace

std::string_view to_token(ApproverSecretsFailure failure) noexcept {
  for (const auto& [member, token] : kTokens) {
    if (member == failure) return token;
  }
  return "uncertain";
}

std::optional<ApproverSecretsFailure> approver_secrets_failure_from_token(std::string_view token) noexcept {
  for (const auto& [member, text] : kTokens) {
    if (text == token) return member;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, ApproverSecretsFailure failure) { return out << to_token(failure); }

ApproverSecretsError::ApproverSecretsError(ApproverSecretsFailure code)
    : core::Error(std::string(to_token(code))), code_(code) {}

std::ostream& operator<<(std::ostream& out, const ApproverSecretsError&) {
  return out << "<ApproverSecretsError redacted>";
}

void fail(ApproverSecretsFailure code) { throw ApproverSecretsError(code); }

void rethrow_at_approver_boundary(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApproverSecretsError& error) {
    fail(error.code());
  } catch (const crypto::pairing::PairingError&) {
    fail(ApproverSecretsFailure::UNCERTAIN);
  } catch (...) {
  }
  // Everything else maps as the new-device store's boundary does.
  try {
    rethrow_at_boundary(failure);
  } catch (const PairingSecretsError& error) {
    fail(from_store(error.code()));
  }
}

std::optional<ApproverSecretsFailure> approver_code_of(std::exception_ptr failure) {
  try {
    rethrow_at_approver_boundary(std::move(failure));
  } catch (const ApproverSecretsError& error) {
    return error.code();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace elvarin::pairing
