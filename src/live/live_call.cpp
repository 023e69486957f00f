// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_call.h"

#include <algorithm>

#include "live/live_refusal.h"

namespace elvarin::live {

LiveCall::LiveCall(std::shared_ptr<LiveAttempt> attempt, std::shared_ptr<api::ElvarinClient> router,
                   std::string base_url, std::uint64_t boundary)
    : attempt_(std::move(attempt)),
      router_(std::move(router)),
      base_url_(std::move(base_url)),
      boundary_(boundary),
      wake_(std::make_shared<LiveWake>()),
      watching_(attempt_->notify_on_change([wake = wake_] { wake->notify(); })) {}

void LiveCall::fence() const { coordinator().require_boundary(boundary_, base_url_); }

void LiveCall::record(LiveStage stage, std::exception_ptr error, bool cleanup, std::optional<Place> met) {
  const Place place = met ? *met : meet();
  std::lock_guard lock(mutex_);
  const auto after = std::upper_bound(outcomes_.begin(), outcomes_.end(), place,
                                      [](Place wanted, const auto& listed) { return wanted < listed.first; });
  outcomes_.insert(after, {place, LiveStreamOutcome{stage, std::move(error), cleanup, false}});
}

void LiveCall::record_failure(LiveStage stage, const std::exception_ptr& error, bool cleanup,
                              std::optional<Place> met) {
  const Place place = met ? *met : meet();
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
  record(stage, std::move(kept), cleanup, place);
}

std::vector<LiveStreamOutcome> LiveCall::outcomes() const {
  std::lock_guard lock(mutex_);
  std::vector<LiveStreamOutcome> listed;
  listed.reserve(outcomes_.size());
  for (const auto& [place, outcome] : outcomes_) listed.push_back(outcome);
  return listed;
}

}  // namespace elvarin::live
