// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/failure_types.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace elvarin::core::diagnostics {
namespace {

// Maps an exception to a token of a given error-class vocabulary. An Error's own token is tried
// first, then the registered matchers in the order they were added, then the fixed core kinds;
// kOther is the fallback. The registered list is shared state under registry_mutex, taken shared
// for lookups and exclusively for changes. Matchers run while that lock is held, so they must not
// register types themselves.
struct Registration {
  std::string_view token;
  FailureMatcher matches;
};

// Also true for types derived from T, which is why the order of the entries matters.
template <class T>
bool is_a(const std::exception& failure) {
  return dynamic_cast<const T*>(&failure) != nullptr;
}

// The core kinds, most specific first; a higher layer's registrations are
// tried before these.
const Registration kCoreKinds[] = {
    {failure_token::kTextDecoding, is_a<UnicodeDecodeError>},
    {failure_token::kOsError, is_a<OSError>},
    {failure_token::kInvalidValue, is_a<ValueError>},
    {failure_token::kWrongType, is_a<TypeError>},
    {failure_token::kMissingKey, is_a<KeyError>},
    {failure_token::kTimeout, is_a<TimeoutError>},
    {failure_token::kRuntimeError, is_a<RuntimeError>},
    // Standard library failures of the same kinds.
    {failure_token::kOsError, is_a<std::system_error>},
    {failure_token::kInvalidValue, is_a<std::invalid_argument>},
    {failure_token::kInvalidValue, is_a<std::domain_error>},
    {failure_token::kRuntimeError, is_a<std::runtime_error>},
};

std::shared_mutex registry_mutex;
// Callers must hold registry_mutex while they use the returned list.
std::vector<Registration>& registrations() {
  static std::vector<Registration> list;
  return list;
}

}  // namespace

void register_failure_type(std::string_view token, FailureMatcher matcher) {
  // kOther is refused because it means that nothing matched.
  if (!kSyncFailedErrorClasses.contains(token) || token == kOther || matcher == nullptr) {
    throw ValueError("A failure type must map to an error-class token.");
  }
  std::unique_lock lock(registry_mutex);
  // The vocabulary owns the token's characters, so the entry never dangles.
  for (std::string_view owned : kSyncFailedErrorClasses.tokens()) {
    if (owned == token) registrations().push_back({owned, matcher});
  }
}

std::string_view failure_type_token(const std::exception& failure, const Vocabulary& vocabulary) noexcept {
  if (const auto* error = dynamic_cast<const Error*>(&failure)) {
    std::string_view own = error->type_token();
    if (own != kOther && vocabulary.contains(own)) {
      // Returns the vocabulary's own copy of the token, so the result does not depend on the
      // failure's lifetime.
      for (std::string_view token : vocabulary.tokens()) {
        if (token == own) return token;
      }
    }
  }
  {
    std::shared_lock lock(registry_mutex);
    for (const Registration& entry : registrations()) {
      if (vocabulary.contains(entry.token) && entry.matches(failure)) return entry.token;
    }
  }
  // A kind missing from the vocabulary is skipped, and a broader one may still match: a
  // std::system_error gives "RuntimeError" when the vocabulary holds that but not "OSError".
  for (const Registration& entry : kCoreKinds) {
    if (vocabulary.contains(entry.token) && entry.matches(failure)) return entry.token;
  }
  return kOther;
}

std::string_view failure_type_token(const std::exception_ptr& failure, const Vocabulary& vocabulary) noexcept {
  if (!failure) return kOther;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return failure_type_token(caught, vocabulary);
  } catch (...) {
    // Reached for thrown objects that are not a std::exception, which no matcher can examine.
    return vocabulary.contains(failure_token::kNotAnError) ? failure_token::kNotAnError : kOther;
  }
}

void reset_failure_types_for_tests() {
  std::unique_lock lock(registry_mutex);
  registrations().clear();
}

}  // namespace elvarin::core::diagnostics
