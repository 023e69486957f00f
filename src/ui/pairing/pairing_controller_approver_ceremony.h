// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "pairing/approver/approver_session.h"
#include "ui/pairing/pairing_controller_approver_ports.h"

namespace elvarin::ui {

// The real approving-device ceremony behind the controller's interface.
std::shared_ptr<ApproverCeremony> approver_ceremony_over(std::unique_ptr<pairing::ApproverSession> session);

// A factory building the real ceremony from `base` (store, custody,
// identity, clocks) completed with the controller's relay port, gate
// issuer, operation guard and credential boundary.
ApproverSessionFactory approver_session_factory(pairing::ApproverSessionPorts base);

}  // namespace elvarin::ui
