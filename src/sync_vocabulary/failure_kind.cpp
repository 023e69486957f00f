// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync_vocabulary/failure_kind.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/diagnostics/failure_types.h"
#include "core/error.h"

namespace elvarin::sync {
namespace {

namespace token = core::diagnostics::failure_token;

// The kind an errno gives an OS failure, as the platform names it.
std::string_view errno_kind(int value) noexcept {
  switch (value) {
    case ECONNRESET:
      return token::kConnectionReset;
    case ECONNREFUSED:
      return token::kConnectionRefused;
    case ECONNABORTED:
      return token::kConnectionAborted;
    case EPIPE:
      return token::kBrokenPipe;
    case ETIMEDOUT:
      return token::kTimeout;
    default:
      return token::kOsError;
  }
}

}  // namespace

std::optional<int> os_errno(const std::exception& failure) noexcept {
  if (const auto* os = dynamic_cast<const core::OSError*>(&failure)) return os->errno_value();
  if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
    const std::error_category& category = system->code().category();
    if (category == std::generic_category() || category == std::system_category()) return system->code().value();
  }
  return std::nullopt;
}

bool is_connection_errno(int value) noexcept {
  return value == ECONNRESET || value == ECONNREFUSED || value == ECONNABORTED || value == EPIPE || value == ETIMEDOUT;
}

std::string_view own_failure_kind(const std::exception& failure) noexcept {
  if (const auto* ours = dynamic_cast<const core::Error*>(&failure)) {
    const std::string_view own = ours->type_token();
    // Only the plain kind takes its name from the errno: a subclass has its own.
    const auto* os = dynamic_cast<const core::OSError*>(&failure);
    if (own == token::kOsError && os != nullptr) return errno_kind(os->errno_value());
    return own;
  }
  if (dynamic_cast<const std::system_error*>(&failure) != nullptr) {
    const std::optional<int> value = os_errno(failure);
    return value ? errno_kind(*value) : token::kOsError;
  }
  if (dynamic_cast<const std::invalid_argument*>(&failure) != nullptr ||
      dynamic_cast<const std::domain_error*>(&failure) != nullptr) {
    return token::kInvalidValue;
  }
  if (dynamic_cast<const std::runtime_error*>(&failure) != nullptr) return token::kRuntimeError;
  return {};
}

}  // namespace elvarin::sync
