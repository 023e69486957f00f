// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"
#include "custody/custody_vocabulary.h"

namespace elvarin::custody {

// The one failure of custody storage. It carries only its code; what() is
// the code's token and never holds an account id, a secret, a payload or an
// underlying failure (no cause is attached).
class CustodyError : public core::Error {
 public:
  // A code outside CustodyFailure is a programming error: the process aborts
  // rather than raise a failure nobody can map.
  explicit CustodyError(CustodyFailure code);

  CustodyFailure code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "CustodyError"; }

 private:
  CustodyFailure code_;
};

// Marks a failure a caller's own fence raises from inside a store call (its
// active-account check): the store lets it through unchanged instead of
// reporting it as a storage failure.
class CustodyCallerFence {
 public:
  virtual ~CustodyCallerFence() = default;
};

}  // namespace elvarin::custody
