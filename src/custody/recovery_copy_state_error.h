// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"

namespace elvarin::custody {

inline constexpr std::string_view kInvalidRecoveryCopyState = "invalid_recovery_copy_state";

// Malformed or oversized backup-acknowledgement, first-run or recovery-copy
// state. Its message is always kInvalidRecoveryCopyState; no field value
// ever reaches it.
class RecoveryCopyStateError : public core::ValueError {
 public:
  RecoveryCopyStateError();
  std::string_view type_token() const noexcept override { return "RecoveryCopyStateError"; }
};

}  // namespace elvarin::custody
