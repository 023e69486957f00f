// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_roles.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "live/live_connection.h"
#include "live/live_refusal.h"

namespace elvarin::live {
namespace {

constexpr std::chrono::seconds kDrainWindow{1};

}  // namespace

void run_live_sender(const std::shared_ptr<LiveCall>& call, const std::shared_ptr<net::WebSocketConnection>& socket,
                     const std::shared_ptr<audio::LiveFrameSource>& frames) {
  LiveAttempt& attempt = call->attempt();
  LiveStage stage = LiveStage::kFrames;
  try {
    attempt.check();
    while (std::optional<audio::PcmBytes> frame = frames->next_frame()) {
      if (attempt.aborted()) return;
      call->fence();
      if (frame->empty()) continue;
      if (frame->size() > kMaxLiveFrameBytes || frame->size() % 2 != 0) {
        throw core::ValueError(std::string(kBadLiveFrame));
      }
      stage = LiveStage::kSend;
      socket->send_binary(std::span<const std::uint8_t>(frame->data(), frame->size()));
      stage = LiveStage::kFrames;
    }
    call->fence();
    if (attempt.aborted()) return;
    stage = LiveStage::kSend;
    socket->send_text(kLiveStopMessage);
  } catch (const LiveStreamCancelled&) {
    // The call is ending on its own: nothing failed here.
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    // This side closing the socket mid-send ends the call as an abort
    // before the send would have, unless the server's close frame refused
    // the stream on the way out.
    if (attempt.aborted() && live_close_refusal(failure, call->boundary(), call->router()) == nullptr) return;
    call->record_failure(stage, failure);
    try {
      attempt.close(*socket);
    } catch (...) {
      call->record_failure(LiveStage::kSend, std::current_exception(), /*cleanup=*/true);
    }
  }
}

void run_live_monitor(const std::shared_ptr<LiveCall>& call, const std::shared_ptr<net::WebSocketConnection>& socket,
                      const std::shared_ptr<audio::StopSignal>& stop,
                      const std::shared_ptr<const std::atomic<bool>>& sender_ended) {
  LiveAttempt& attempt = call->attempt();
  LiveWake& wake = call->wake();
  const std::shared_ptr<const void> watching_stop =
      stop->notify_on_set([target = call->wake_ptr()] { target->notify(); });
  std::optional<LiveAttempt::TimePoint> drain_until;
  for (;;) {
    // Taken before anything is read: whatever changes after it ends the wait.
    const LiveWake::Ticket seen = wake.ticket();
    if (stop->is_set()) return;
    std::optional<LiveAttempt::TimePoint> next = attempt.deadline();
    bool draining = false;
    if (!attempt.recovery_deadline() && attempt.stopped()) {
      const LiveAttempt::TimePoint now = attempt.now();
      if (!drain_until) drain_until = now + kDrainWindow;
      draining = !sender_ended->load() && now < *drain_until;
      if (draining) next = next ? std::min(*next, *drain_until) : *drain_until;
    }
    try {
      attempt.check(/*count_stop=*/!draining);
    } catch (...) {
      try {
        attempt.close(*socket);
      } catch (...) {
        call->record_failure(LiveStage::kReceive, std::current_exception(), /*cleanup=*/true);
      }
      return;
    }
    std::optional<LiveWake::TimePoint> until;
    if (next) until = real_time_of(attempt.clock(), *next);
    wake.wait_until(seen, until);
  }
}

}  // namespace elvarin::live
