// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/recovery_copy_state_error.h"

#include <string>

namespace elvarin::custody {

// Takes no argument, so a throw site has no way to put a field value into the message.
RecoveryCopyStateError::RecoveryCopyStateError() : core::ValueError(std::string(kInvalidRecoveryCopyState)) {}

}  // namespace elvarin::custody
