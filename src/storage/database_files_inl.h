// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>

#include "core/error.h"

namespace elvarin::storage {

// Calls the operation until it returns or its error is rethrown; each try starts it from the
// beginning, so it must bear being repeated after a failure.
template <class Operation>
void retry_file_operation(core::Sleeper& sleeper, Operation&& operation) {
  constexpr int kAttempts = 4;
  for (int attempt = 1;; ++attempt) {
    try {
      operation();
      return;
    } catch (const core::OSError& failure) {
      if (attempt == kAttempts || !is_retryable_file_error(failure.errno_value())) throw;
    }
    sleeper.sleep_for(std::chrono::milliseconds(25 * attempt));
  }
}

}  // namespace elvarin::storage
