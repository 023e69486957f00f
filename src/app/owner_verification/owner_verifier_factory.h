// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "security/device_auth_verifier.h"

namespace elvarin::app {

// This platform's owner check: polkit on the system bus for this process.
// When the process cannot be described to polkit the null verifier (never
// verified) is returned.
//
// Thread: any; build it once and share it between verifications.
std::shared_ptr<security::OwnerVerifier> owner_verifier_for_this_platform();

}  // namespace elvarin::app
