// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_secrets_error.h"

#include <array>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "security/key_vault_error.h"

namespace elvarin::pairing {
namespace {

constexpr std::array kFailures = {PairingSecretsFailure::CORRUPT, PairingSecretsFailure::MISSING,
                                  PairingSecretsFailure::DELETED, PairingSecretsFailure::STORAGE_FAILURE,
                                  PairingSecretsFailure::EXPIRED, PairingSecretsFailure::UNKNOWN_COMMIT};

PairingSecretsFailure member_or_corrupt(PairingSecretsFailure code) noexcept {
  for (const PairingSecretsFailure member : kFailures) {
    if (member == code) return code;
  }
  return PairingSecretsFailure::CORRUPT;
}

}  // namespace

std::string_view to_token(PairingSecretsFailure failure) noexcept {
  switch (failure) {
    case PairingSecretsFailure::CORRUPT:
      return "corrupt";
    case PairingSecretsFailure::MISSING:
      return "missing";
    case PairingSecretsFailure::DELETED:
      return "deleted";
    case PairingSecretsFailure::STORAGE_FAILURE:
      return "storage_failure";
    case PairingSecretsFailure::EXPIRED:
      return "expired";
    case PairingSecretsFailure::UNKNOWN_COMMIT:
      return "unknown_commit";
  }
  return "corrupt";
}

std::optional<PairingSecretsFailure> pairing_secrets_failure_from_token(std::string_view token) noexcept {
  for (const PairingSecretsFailure member : kFailures) {
    if (to_token(member) == token) return member;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, PairingSecretsFailure failure) { return out << to_token(failure); }

PairingSecretsError::PairingSecretsError(PairingSecretsFailure code)
    : core::Error(std::string(to_token(member_or_corrupt(code)))), code_(member_or_corrupt(code)) {}

PairingSecretsError PairingSecretsError::from_token(std::string_view token) noexcept {
  return PairingSecretsError(pairing_secrets_failure_from_token(token).value_or(PairingSecretsFailure::CORRUPT));
}

std::ostream& operator<<(std::ostream& out, const PairingSecretsError&) {
  return out << "<PairingSecretsError redacted>";
}

void fail(PairingSecretsFailure code) { throw PairingSecretsError(code); }

void require(bool condition) {
  if (!condition) fail(PairingSecretsFailure::CORRUPT);
}

void rethrow_at_boundary(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PairingSecretsError& error) {
    throw PairingSecretsError(error.code());
  } catch (const security::KeyVaultInteractionRequired&) {
    throw security::KeyVaultInteractionRequired();
  } catch (const security::KeyVaultUnavailable&) {
    throw security::KeyVaultUnavailable(-1);
  } catch (const core::ValueError&) {
    fail(PairingSecretsFailure::CORRUPT);
  } catch (const core::TypeError&) {
    fail(PairingSecretsFailure::CORRUPT);
  } catch (const core::KeyError&) {
    fail(PairingSecretsFailure::CORRUPT);
  } catch (const nlohmann::json::exception&) {
    fail(PairingSecretsFailure::CORRUPT);
  } catch (...) {
    fail(PairingSecretsFailure::STORAGE_FAILURE);
  }
}

bool is_suspension(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const security::KeyVaultInteractionRequired&) {
    return true;
  } catch (const security::KeyVaultUnavailable&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool is_code(std::exception_ptr failure, PairingSecretsFailure code) {
  try {
    rethrow_at_boundary(std::move(failure));
  } catch (const PairingSecretsError& error) {
    return error.code() == code;
  } catch (...) {
    return false;
  }
}

}  // namespace elvarin::pairing
