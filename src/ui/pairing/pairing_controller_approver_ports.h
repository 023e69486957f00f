// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pairing/approver/approver_records.h"
#include "pairing/approver/approver_secrets.h"
#include "pairing/approver/approver_session.h"
#include "pairing/approver/gate_token.h"
#include "pairing/relay/relay_client.h"

namespace elvarin::ui {

// The approving device's ceremony as the controller drives it, on its
// worker; request_mismatch, request_local_cleanup, request_invalidation and
// invalidate may come
// from the GUI thread while a step runs. ApproverSession is the real one.
class ApproverCeremony {
 public:
  virtual ~ApproverCeremony() = default;
  virtual elvarin::pairing::ApproverUpdate begin(const std::string& account_id,
                                                 const elvarin::pairing::RelaySession& discovered) = 0;
  virtual elvarin::pairing::ApproverUpdate advance(std::int64_t attempt) = 0;
  virtual elvarin::pairing::ApproverUpdate reconcile(std::int64_t attempt) = 0;
  virtual elvarin::pairing::ApproverUpdate resume(const std::string& account_id, const std::string& session_id) = 0;
  virtual std::optional<elvarin::pairing::ApproverConfirmation> pending_confirmation() = 0;
  virtual elvarin::pairing::ApproverUpdate confirm(const elvarin::pairing::ApproverConfirmation& confirmation,
                                                   const elvarin::pairing::GateTokenHandle& token) = 0;
  virtual bool request_mismatch() = 0;
  virtual elvarin::pairing::ApproverUpdate mismatch() = 0;
  virtual void request_local_cleanup() = 0;
  // Raises the ceremony's invalidation flag only: a step already running
  // sees it before its next network call; nothing else is done here.
  virtual void request_invalidation() = 0;
  virtual elvarin::pairing::ApproverUpdate invalidate() = 0;
};

// What the controller hands the approver factory besides the relay port.
struct ApproverCeremonyPorts {
  std::shared_ptr<elvarin::pairing::ApproverGateIssuer> gate_issuer;
  elvarin::pairing::ApproverOperationGuard operation_guard;
  std::function<std::optional<std::int64_t>()> credential_boundary;
};

using ApproverSessionFactory = std::function<std::shared_ptr<ApproverCeremony>(
    std::shared_ptr<elvarin::pairing::ApproverRelayClient> relay, ApproverCeremonyPorts ports)>;

}  // namespace elvarin::ui
