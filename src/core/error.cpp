// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/error.h"

#include <cerrno>

namespace elvarin::core {

// Turns an errno into the exception to throw: ENOENT gives FileNotFoundError, which handlers for
// OSError catch too.
void raise_os_error(std::string message, int errno_value) {
  if (errno_value == ENOENT) {
    throw FileNotFoundError(std::move(message), errno_value);
  }
  throw OSError(std::move(message), errno_value);
}

}  // namespace elvarin::core
