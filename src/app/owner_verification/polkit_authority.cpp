// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/owner_verification/polkit_authority.h"

namespace elvarin::app {

PolkitAuthority::~PolkitAuthority() = default;

}  // namespace elvarin::app
