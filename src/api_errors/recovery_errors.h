// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cxxabi.h>

#include <array>
#include <exception>
#include <string_view>
#include <type_traits>

#include "api_errors/api_error.h"

namespace elvarin::api {

// Codes that may cross the recovery-copy boundary, beside every stable code
// of the backend (exception_for_code).
inline constexpr std::array<std::string_view, 9> kRecoveryCopyCodes = {"recovery_copy_stale",
                                                                       "recovery_copy_conflict",
                                                                       "recovery_copy_unavailable",
                                                                       "custody_generation_conflict",
                                                                       "custody_journal_unavailable",
                                                                       "custody_restore_unreconciled",
                                                                       "recovery_copy_binding_mismatch",
                                                                       "recovery_copy_recipient_mismatch",
                                                                       "recovery_copy_authority_unavailable"};

inline constexpr std::string_view kRecoveryCopyFailedCode = "recovery_copy_failed";
inline constexpr std::string_view kInvalidRecoveryOperation = "Invalid recovery-copy operation or response.";

// Whether a code may cross the recovery-copy boundary.
bool is_recovery_safe_code(std::string_view code);

// A new error of the same type with only a safe code and the status: an
// allow-listed code survives, anything else becomes "recovery_copy_failed".
// No prose, members, extensions or cause cross.
APIErrorPtr sanitized_recovery_error(const ElvarinAPIError& error);

// Runs one recovery-copy route and replaces whatever it raises, with no cause
// attached: a backend error by its reduction; an invalid-type or
// invalid-value failure by the same kind with a fixed text; any other
// failure by "recovery_copy_failed" 500. Thread cancellation passes through.
template <class Route>
auto recovery_errors_safe(Route&& route) -> std::invoke_result_t<Route&&> {
  try {
    return std::forward<Route>(route)();
  } catch (const ElvarinAPIError& error) {
    sanitized_recovery_error(error)->raise();
  } catch (const core::TypeError&) {
    throw core::TypeError(std::string(kInvalidRecoveryOperation));
  } catch (const core::ValueError&) {
    throw core::ValueError(std::string(kInvalidRecoveryOperation));
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    throw ElvarinAPIError(std::string(kRecoveryCopyFailedCode), 500);
  }
}

}  // namespace elvarin::api
