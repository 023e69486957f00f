// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/owner_verification/owner_verifier_factory.h"

#include "app/owner_verification/dbus_polkit_authority.h"
#include "app/owner_verification/polkit_owner_verifier.h"
#include "app/owner_verification/polkit_subject.h"

namespace elvarin::app {

std::shared_ptr<security::OwnerVerifier> owner_verifier_for_this_platform() {
  try {
    return std::make_shared<PolkitOwnerVerifier>(DBusPolkitAuthority::on_system_bus(),
                                                 polkit_subject_of_this_process());
  } catch (...) {
    return std::make_shared<security::NullOwnerVerifier>();
  }
}

}  // namespace elvarin::app
