// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string_view>

// How far the live caption worker may go in reconnecting: a rolling
// connection budget, a bounded recovery episode and the back-off between
// connections. Plain values; owned by one thread.
namespace elvarin::window_logic {

inline constexpr std::string_view kLiveRecoveryLimitReached = "Live recovery limit reached.";
inline constexpr std::string_view kLiveRecoveryWindowElapsed = "Live recovery window elapsed.";

inline constexpr int kLiveConnectionBudget = 12;
inline constexpr std::chrono::seconds kLiveBudgetWindow{60};
inline constexpr std::chrono::seconds kLiveRecoveryEpisode{120};
inline constexpr int kLiveMaxReconnectAttempts = 4;

using LiveDuration = std::chrono::duration<double>;
using LiveTimePoint = std::chrono::steady_clock::time_point;

// The wait before reconnection `attempt` (1 for the first): the smaller of
// 8 s and 2^(attempt-1) s times `jitter_factor` (0.75 to 1.25), raised to
// at least the server's retry-after (already capped at 8 s), never more
// than `episode_left` and never below 0.
LiveDuration live_backoff_delay(int attempt, double jitter_factor, std::optional<LiveDuration> retry_after,
                                LiveDuration episode_left);

class LiveRecoveryLimits {
 public:
  // Before a connection: kLiveRecoveryLimitReached when 12 connections fall
  // within the last 60 s or a running episode is 120 s old; else none.
  std::optional<std::string_view> refuse_connection(LiveTimePoint now);
  void record_connection(LiveTimePoint now) { connections_.push_back(now); }

  // A connection delivered its first event: the episode is over.
  void end_episode() noexcept {
    episode_start_.reset();
    attempt_ = 0;
  }
  // A connection failed: starts an episode unless one runs.
  void begin_episode(LiveTimePoint now) {
    if (!episode_start_) episode_start_ = now;
  }
  bool episode_running() const noexcept { return episode_start_.has_value(); }
  bool episode_elapsed(LiveTimePoint now) const;
  std::optional<LiveTimePoint> episode_deadline() const;
  LiveDuration episode_left(LiveTimePoint now) const;

  // Whether a non-terminal failure met now still ends the captions: four
  // reconnections already made, the episode over, or the budget spent.
  bool exhausted(LiveTimePoint now);

  int attempt() const noexcept { return attempt_; }
  void next_attempt() noexcept { ++attempt_; }

 private:
  int recent_connections(LiveTimePoint now);

  std::deque<LiveTimePoint> connections_;
  std::optional<LiveTimePoint> episode_start_;
  int attempt_ = 0;
};

}  // namespace elvarin::window_logic
