// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_error.h"

#include <cstdlib>
#include <string>

namespace elvarin::custody {
namespace {

// Vets the code while the base class is still being built, so to_token never sees a value outside
// the enumeration.
CustodyFailure checked(CustodyFailure code) noexcept {
  if (!is_member(code)) std::abort();
  return code;
}

}  // namespace

CustodyError::CustodyError(CustodyFailure code) : core::Error(std::string(to_token(checked(code)))), code_(code) {}

}  // namespace elvarin::custody
