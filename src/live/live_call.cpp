// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_call.h"

#include "live/live_refusal.h"

namespace elvarin::live {

LiveCall::LiveCall(std::shared_ptr<LiveAttempt> attempt, std::shared_ptr<api::ElvarinClient> router,
                   std::shared_ptr<LiveCoordinatorState> live, std::string base_url, std::uint64_t boundary)
    : attempt_(std::move(attempt)),
      router_(std::move(router)),
      live_(std::move(live)),
      base_url_(std::move(base_url)),
      boundary_(boundary) {}

void LiveCall::fence() const { coordinator().require_boundary(boundary_, base_url_); }

void LiveCall::record(LiveStage stage, std::exception_ptr error, bool cleanup) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back(LiveStreamOutcome{stage, std::move(error), cleanup, false});
}

void LiveCall::record_failure(LiveStage stage, const std::exception_ptr& error, bool cleanup) {
  std::exception_ptr kept = error;
  try {
    if (api::APIErrorPtr refusal = live_close_refusal(error, boundary_, *router_)) {
      try {
        refusal->raise();
      } catch (...) {
        kept = std::current_exception();
      }
    }
  } catch (...) {
    // Routing a refusal may fail on a moved session; the failure itself stands.
  }
  record(stage, std::move(kept), cleanup);
}

std::vector<LiveStreamOutcome> LiveCall::outcomes() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

}  // namespace elvarin::live
