// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "live/live_attempt.h"
#include "live/live_outcome.h"
#include "live/live_registry.h"

namespace elvarin::live {

// What every thread of one live call shares: the attempt, a client clone
// that serves only refusal routing and callbacks (never a request), the
// coordinator's live state, the session it belongs to, and the outcome
// list. Held by std::shared_ptr; the outcome list is guarded and is read
// only after the joins.
class LiveCall {
 public:
  LiveCall(std::shared_ptr<LiveAttempt> attempt, std::shared_ptr<api::ElvarinClient> router,
           std::shared_ptr<LiveCoordinatorState> live, std::string base_url, std::uint64_t boundary);

  LiveAttempt& attempt() const noexcept { return *attempt_; }
  const std::shared_ptr<LiveAttempt>& attempt_ptr() const noexcept { return attempt_; }
  api::ElvarinClient& router() const noexcept { return *router_; }
  api::CredentialState& coordinator() const noexcept { return *attempt_->coordinator(); }
  LiveCoordinatorState& live() const noexcept { return *live_; }
  const std::string& base_url() const noexcept { return base_url_; }
  std::uint64_t boundary() const noexcept { return boundary_; }

  // The stale-session refusal, or the latched upgrade refusal.
  void fence() const;

  void record(LiveStage stage, std::exception_ptr error, bool cleanup = false);
  // Records the refusal the failure's close frames carry in its place, when one.
  void record_failure(LiveStage stage, const std::exception_ptr& error, bool cleanup = false);
  std::vector<LiveStreamOutcome> outcomes() const;

 private:
  const std::shared_ptr<LiveAttempt> attempt_;
  const std::shared_ptr<api::ElvarinClient> router_;
  const std::shared_ptr<LiveCoordinatorState> live_;
  const std::string base_url_;
  const std::uint64_t boundary_;
  mutable std::mutex mutex_;
  std::vector<LiveStreamOutcome> outcomes_;
};

}  // namespace elvarin::live
