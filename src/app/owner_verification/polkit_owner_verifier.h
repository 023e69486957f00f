// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>

#include "app/owner_verification/polkit_authority.h"
#include "security/device_auth_verifier.h"

namespace elvarin::app {

// The owner check on Linux: polkit asks the session's authentication agent
// for the user's own password (our action is auth_self), for this process
// as subject. Both purposes use the one action.
// - A cancel flag set before the prompt is CANCELLED without asking; set
//   during it, the mirror withdraws the check (CancelCheckAuthorization).
// - No authority, no agent, or our action not registered: NOT_CONFIGURED.
// - Only an authorised answer verifies; a failure is HELPER_ERROR.
// polkit answers only yes or no: this proves presence, it guards no key.
//
// Thread: verify runs on worker threads (it blocks while the prompt is up).
class PolkitOwnerVerifier final : public security::OwnerVerifier {
 public:
  PolkitOwnerVerifier(std::shared_ptr<PolkitAuthority> authority, PolkitSubject subject,
                      std::string action_id = std::string(kVerifyOwnerActionId));

  security::DeviceAuthResult verify(std::int64_t window_handle, const security::CancelFlag* cancel,
                                    security::DeviceAuthPurpose purpose) override;

 private:
  std::shared_ptr<PolkitAuthority> authority_;
  PolkitSubject subject_;
  std::string action_id_;
};

}  // namespace elvarin::app
