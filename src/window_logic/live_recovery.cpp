// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/live_recovery.h"

#include <algorithm>
#include <cmath>

namespace elvarin::window_logic {

LiveDuration live_backoff_delay(int attempt, double jitter_factor, std::optional<LiveDuration> retry_after,
                                LiveDuration episode_left) {
  const double base = std::pow(2.0, std::max(0, attempt - 1)) * jitter_factor;
  double delay = std::min(8.0, base);
  if (retry_after) delay = std::max(delay, retry_after->count());
  delay = std::min(delay, episode_left.count());
  return LiveDuration(std::max(0.0, delay));
}

int LiveRecoveryLimits::recent_connections(LiveTimePoint now) {
  while (!connections_.empty() && now - connections_.front() >= kLiveBudgetWindow) connections_.pop_front();
  return static_cast<int>(connections_.size());
}

bool LiveRecoveryLimits::episode_elapsed(LiveTimePoint now) const {
  return episode_start_ && now - *episode_start_ >= kLiveRecoveryEpisode;
}

std::optional<LiveTimePoint> LiveRecoveryLimits::episode_deadline() const {
  if (!episode_start_) return std::nullopt;
  return *episode_start_ + kLiveRecoveryEpisode;
}

LiveDuration LiveRecoveryLimits::episode_left(LiveTimePoint now) const {
  if (!episode_start_) return LiveDuration(kLiveRecoveryEpisode);
  return std::max(LiveDuration(0), LiveDuration(*episode_start_ + kLiveRecoveryEpisode - now));
}

std::optional<std::string_view> LiveRecoveryLimits::refuse_connection(LiveTimePoint now) {
  if (recent_connections(now) >= kLiveConnectionBudget || episode_elapsed(now)) return kLiveRecoveryLimitReached;
  return std::nullopt;
}

bool LiveRecoveryLimits::exhausted(LiveTimePoint now) {
  return attempt_ >= kLiveMaxReconnectAttempts || episode_elapsed(now) ||
         recent_connections(now) >= kLiveConnectionBudget;
}

}  // namespace elvarin::window_logic
