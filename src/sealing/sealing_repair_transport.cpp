// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealing_repair_transport.h"

#include <string>
#include <utility>

#include "api_errors/api_error.h"
#include "core/error.h"

namespace elvarin::sealing {
namespace {

[[noreturn]] void raise(std::string code, int status, api::ProblemMembers members = {}) {
  throw api::ElvarinAPIError(std::move(code), status, std::nullopt, std::move(members));
}

api::ProblemMembers retry_after(double seconds) {
  api::ProblemMembers members;
  members.retry_after = api::Seconds(seconds);
  return members;
}

}  // namespace

SealingRepairTransport::SealingRepairTransport(std::shared_ptr<SealingTransition> transition,
                                               TransitionSnapshot snapshot)
    : transition_(std::move(transition)), snapshot_(std::move(snapshot)) {
  if (!transition_) throw core::TypeError("A repair transport needs a transition.");
}

void SealingRepairTransport::check(std::optional<std::uint64_t> credential_boundary) {
  const bool same = transition_->snapshot() == snapshot_ && snapshot_.account_id.has_value();
  const bool boundary_matches =
      !credential_boundary || static_cast<std::int64_t>(*credential_boundary) == snapshot_.boundary;
  if (!same || !boundary_matches) raise("account_changed", 409);
}

void SealingRepairTransport::prepare(std::optional<std::uint64_t> credential_boundary) {
  check(credential_boundary);
  if (!transition_->post_succeeded()) {
    if (transition_->floor().kind != StageKind::MIGRATING) raise("sealing_not_started", 409);
    if (transition_->display_stage().kind != StageKind::MIGRATING) {
      const TransitionStage stage = transition_->refresh();
      if (stage.kind != StageKind::MIGRATING) refuse(stage);
    }
  }
  check(credential_boundary);
}

void SealingRepairTransport::seal_account(std::optional<std::uint64_t> credential_boundary) {
  prepare(credential_boundary);
  const TransitionStage stage = transition_->run_raising(SealingTransition::Operation::SEAL_ACCOUNT);
  check(credential_boundary);
  if (stage.kind != StageKind::SEALED && stage.kind != StageKind::V2_READY) refuse(stage);
}

api::SealObjectsResponse SealingRepairTransport::seal_objects(std::span<const api::SealingObject> objects,
                                                              std::optional<std::uint64_t> credential_boundary) {
  prepare(credential_boundary);
  if (transition_->post_succeeded()) refuse(transition_->display_stage());
  const double delay = transition_->post_budget()->claim(*snapshot_.account_id);
  if (delay > 0.0) raise("rate_limited", 429, retry_after(delay));
  check(credential_boundary);
  api::SealObjectsResponse response;
  try {
    response = transition_->client().seal_objects(objects, static_cast<std::uint64_t>(snapshot_.boundary));
  } catch (const api::ElvarinAPIError&) {
    transition_->classify_failure(std::current_exception(), std::nullopt, snapshot_);
    throw;
  }
  check(credential_boundary);
  return response;
}

void SealingRepairTransport::refuse(const TransitionStage& stage) {
  if (stage.retry_after) raise("rate_limited", 429, retry_after(*stage.retry_after));
  if (stage.kind == StageKind::UNAVAILABLE) raise("not_found", 404);
  if (stage.kind == StageKind::UPGRADE_REQUIRED) {
    api::ProblemMembers members;
    members.extensions = core::json::Value::object({{"conflict_reason", "client_upgrade_required"}});
    raise("conflict", 409, std::move(members));
  }
  const std::optional<TransitionFault> fault = stage.fault;
  if (fault == TransitionFault::NOT_STARTED_REFUSED || stage.kind == StageKind::NOT_STARTED) {
    raise("sealing_not_started", 409);
  }
  if (fault == TransitionFault::RESPONSE_UNREADABLE) {
    throw core::ValueError(std::string(kUninterpretableSealingConfirmation));
  }
  if (fault == TransitionFault::ACCOUNT_UNAVAILABLE) raise("account_changed", 409);
  if (fault == TransitionFault::SIGN_IN_NEEDED) raise("unauthorized", 401);
  if (fault == TransitionFault::NOT_READY_YET) raise("forbidden", 403);
  raise("provider_unavailable", 503, retry_after(1.0));
}

ConfirmingRepairTransport::ConfirmingRepairTransport(std::shared_ptr<SealingTransition> transition)
    : transition_(std::move(transition)) {
  if (!transition_) throw core::TypeError("A repair transport needs a transition.");
  inner_ = transition_->repair_client();
}

void ConfirmingRepairTransport::seal_account(std::optional<std::uint64_t> credential_boundary) {
  if (!confirmed_) {
    const TransitionStage stage = transition_->refresh();
    if (stage.fault == TransitionFault::OFFLINE) throw core::OSError("offline", 0);
    confirmed_ = true;
    sealed_ = stage.kind == StageKind::SEALED || stage.kind == StageKind::V2_READY;
    if (!sealed_ && stage.kind != StageKind::MIGRATING) SealingRepairTransport::refuse(stage);
  }
  if (sealed_) return;
  inner_->seal_account(credential_boundary);
}

api::SealObjectsResponse ConfirmingRepairTransport::seal_objects(std::span<const api::SealingObject> objects,
                                                                 std::optional<std::uint64_t> credential_boundary) {
  return inner_->seal_objects(objects, credential_boundary);
}

}  // namespace elvarin::sealing
