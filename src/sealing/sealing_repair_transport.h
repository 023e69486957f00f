// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "sealing/sealing_repair.h"
#include "sealing/sealing_transition.h"

namespace elvarin::sealing {

// The fixed text of the refusal of an unreadable confirmation.
inline constexpr std::string_view kUninterpretableSealingConfirmation = "Uninterpretable sealing confirmation.";

// A repair run's transport through a transition instead of the raw client:
// every seal request passes the transition's guards and single flight,
// every batch claims the shared POST budget, every answer shows in the
// transition's display stage, and a stage without progress is raised as the
// backend error the run classifies. Schedules, retries and sleeps nothing.
//
// Raises api::ElvarinAPIError built locally with a code and a status
// ("account_changed" 409 when the account or boundary moved since the
// transport was made), the transition's re-raised POST errors, and
// core::ValueError kUninterpretableSealingConfirmation.
//
// Thread: one repair run at a time; the state is the transition's.
class SealingRepairTransport final : public SealingRepairClient {
 public:
  SealingRepairTransport(std::shared_ptr<SealingTransition> transition, TransitionSnapshot snapshot);

  void seal_account(std::optional<std::uint64_t> credential_boundary = std::nullopt) override;
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects,
                                        std::optional<std::uint64_t> credential_boundary = std::nullopt) override;

  // Raises the error that stands for a stage without progress.
  [[noreturn]] static void refuse(const TransitionStage& stage);

 private:
  void check(std::optional<std::uint64_t> credential_boundary);
  void prepare(std::optional<std::uint64_t> credential_boundary);

  std::shared_ptr<SealingTransition> transition_;
  TransitionSnapshot snapshot_;
};

// The repair transport a repair owner's run uses: a transition's repair
// transport that confirms the stage once first. An offline confirmation is
// core::OSError "offline" (the owner then waits for the network); a stage
// other than migrating, sealed or v2Ready raises its refusal; an account
// already sealed or v2-ready answers seal_account at once.
//
// Thread: one repair run at a time.
class ConfirmingRepairTransport final : public SealingRepairClient {
 public:
  explicit ConfirmingRepairTransport(std::shared_ptr<SealingTransition> transition);

  void seal_account(std::optional<std::uint64_t> credential_boundary = std::nullopt) override;
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects,
                                        std::optional<std::uint64_t> credential_boundary = std::nullopt) override;

 private:
  std::shared_ptr<SealingTransition> transition_;
  std::unique_ptr<SealingRepairTransport> inner_;
  bool confirmed_ = false;
  bool sealed_ = false;
};

}  // namespace elvarin::sealing
