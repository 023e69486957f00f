// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync_vocabulary/sealing_failure_fields.h"

#include "core/diagnostics/vocabulary.h"
#include "sync_vocabulary/failure_kind.h"

namespace elvarin::sync {
namespace {

namespace diagnostics = core::diagnostics;

// The vocabulary's own characters, so the answer outlives its argument.
std::string_view member_or_other(const diagnostics::Vocabulary& vocabulary, std::string_view text) noexcept {
  for (std::string_view token : vocabulary.tokens()) {
    if (token == text) return token;
  }
  return diagnostics::kOther;
}

}  // namespace

std::string_view coerce_sealing_error_class(const std::exception& failure) noexcept {
  return member_or_other(diagnostics::kSealingErrorClasses, own_failure_kind(failure));
}

std::string_view coerce_sealing_error_class(const std::exception_ptr& failure) noexcept {
  if (!failure) return diagnostics::kOther;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return coerce_sealing_error_class(caught);
  } catch (...) {
    return diagnostics::kOther;
  }
}

std::string_view coerce_sealing_operation(std::string_view operation) noexcept {
  return member_or_other(diagnostics::kSealingOperations, operation);
}

}  // namespace elvarin::sync
