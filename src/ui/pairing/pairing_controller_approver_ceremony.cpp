// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_approver_ceremony.h"

#include <utility>

namespace elvarin::ui {
namespace {

using pairing::ApproverUpdate;

class RealApproverCeremony final : public ApproverCeremony {
 public:
  explicit RealApproverCeremony(std::unique_ptr<pairing::ApproverSession> session) : session_(std::move(session)) {}

  ApproverUpdate begin(const std::string& account_id, const pairing::RelaySession& discovered) override {
    return session_->begin(account_id, discovered);
  }
  ApproverUpdate advance(std::int64_t attempt) override { return session_->advance(attempt); }
  ApproverUpdate reconcile(std::int64_t attempt) override { return session_->reconcile(attempt); }
  ApproverUpdate resume(const std::string& account_id, const std::string& session_id) override {
    return session_->resume(account_id, session_id);
  }
  std::optional<pairing::ApproverConfirmation> pending_confirmation() override {
    return session_->pending_confirmation();
  }
  ApproverUpdate confirm(const pairing::ApproverConfirmation& confirmation,
                         const pairing::GateTokenHandle& token) override {
    return session_->confirm(confirmation, token);
  }
  bool request_mismatch() override { return session_->request_mismatch(); }
  ApproverUpdate mismatch() override { return session_->mismatch(); }
  void request_local_cleanup() override { session_->request_local_cleanup(); }
  void request_invalidation() override { session_->request_invalidation(); }
  ApproverUpdate invalidate() override { return session_->invalidate(); }

 private:
  std::unique_ptr<pairing::ApproverSession> session_;
};

}  // namespace

std::shared_ptr<ApproverCeremony> approver_ceremony_over(std::unique_ptr<pairing::ApproverSession> session) {
  return std::make_shared<RealApproverCeremony>(std::move(session));
}

ApproverSessionFactory approver_session_factory(pairing::ApproverSessionPorts base) {
  return [base = std::move(base)](std::shared_ptr<pairing::ApproverRelayClient> relay, ApproverCeremonyPorts ports) {
    pairing::ApproverSessionPorts built = base;
    built.relay = std::move(relay);
    built.gate_issuer = std::move(ports.gate_issuer);
    built.operation_guard = std::move(ports.operation_guard);
    built.credential_boundary = std::move(ports.credential_boundary);
    return approver_ceremony_over(std::make_unique<pairing::ApproverSession>(std::move(built)));
  };
}

}  // namespace elvarin::ui
