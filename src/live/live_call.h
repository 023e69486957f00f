// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client/elvarin_client.h"
#include "live/live_attempt.h"
#include "live/live_outcome.h"
#include "live/live_socket_handle.h"
#include "live/live_wake.h"

namespace elvarin::live {

// What every thread of one live call shares: the attempt, a client clone
// that serves only refusal routing and callbacks (never a request), the
// session it belongs to (the coordinator's live-caption state with it),
// and the outcome list. Held by std::shared_ptr; the outcome list is guarded and is read
// only after the joins.
//
// Outcomes are listed in the order their failures were met, which is not
// always the order they are recorded in: a refusal the receive loop meets
// latches the upgrade before the loop records it, and the sender's next
// fence fails on that latch. A thread therefore takes its place with
// meet() as soon as it meets a failure, before anything the failure sets
// off can reach another thread.
class LiveCall {
 public:
  using Place = std::uint64_t;

  LiveCall(std::shared_ptr<LiveAttempt> attempt, std::shared_ptr<api::ElvarinClient> router, std::string base_url,
           std::uint64_t boundary);

  LiveAttempt& attempt() const noexcept { return *attempt_; }
  const std::shared_ptr<LiveAttempt>& attempt_ptr() const noexcept { return attempt_; }
  api::ElvarinClient& router() const noexcept { return *router_; }
  api::CredentialState& coordinator() const noexcept { return *attempt_->coordinator(); }
  api::LiveCaptionState& live() const noexcept { return coordinator().live_captions(); }
  const std::string& base_url() const noexcept { return base_url_; }
  std::uint64_t boundary() const noexcept { return boundary_; }
  // Notified by the attempt's stop, abort and waking clock for the call's
  // whole life, and by whoever else may end a role's wait.
  LiveWake& wake() const noexcept { return *wake_; }
  const std::shared_ptr<LiveWake>& wake_ptr() const noexcept { return wake_; }

  // The stale-session refusal, or the latched upgrade refusal.
  void fence() const;

  // The next place in the order failures are met.
  Place meet() noexcept { return next_place_.fetch_add(1); }

  // Without a place, the outcome takes the next one now.
  void record(LiveStage stage, std::exception_ptr error, bool cleanup = false, std::optional<Place> met = {});
  // Records the refusal the failure's close frames carry in its place, when
  // one. Without a place, the failure takes the next one before its close
  // frames are read (reading them may latch the upgrade).
  void record_failure(LiveStage stage, const std::exception_ptr& error, bool cleanup = false,
                      std::optional<Place> met = {});
  // In the order met.
  std::vector<LiveStreamOutcome> outcomes() const;

 private:
  const std::shared_ptr<LiveAttempt> attempt_;
  const std::shared_ptr<api::ElvarinClient> router_;
  const std::string base_url_;
  const std::uint64_t boundary_;
  const std::shared_ptr<LiveWake> wake_;
  const std::vector<std::shared_ptr<const void>> watching_;
  std::atomic<Place> next_place_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<Place, LiveStreamOutcome>> outcomes_;  // by place
};

}  // namespace elvarin::live
