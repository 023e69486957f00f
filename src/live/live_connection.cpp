// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_connection.h"

#include <atomic>
#include <chrono>
#include <string>

#include "api/strict_json.h"
#include "live/live_refusal.h"
#include "live/live_roles.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

constexpr std::chrono::seconds kSenderJoin{5};
constexpr std::chrono::seconds kMonitorJoin{1};

bool is_caption_type(std::string_view type) { return type == "partial" || type == "final" || type == "revision"; }

// At quit, every wait ends at the quit deadline (real time left, at least zero).
std::chrono::steady_clock::duration join_bound(const LiveAttempt& attempt, std::chrono::steady_clock::duration usual) {
  if (!attempt.quitting()) return usual;
  const auto quit = attempt.coordinator()->live_quit_deadline();
  if (!quit) return usual;
  return std::max(*quit - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
}

// Marks the sender's end and tells the call's wake, when the sender's body
// returns or throws.
struct SenderEnd {
  SenderEnd(std::shared_ptr<LiveCall> c, std::shared_ptr<std::atomic<bool>> e)
      : call(std::move(c)), ended(std::move(e)) {}
  SenderEnd(const SenderEnd&) = delete;
  SenderEnd& operator=(const SenderEnd&) = delete;
  ~SenderEnd() {
    ended->store(true);
    call->wake().notify();
  }
  std::shared_ptr<LiveCall> call;
  std::shared_ptr<std::atomic<bool>> ended;
};

}  // namespace

LiveConnection::LiveConnection(std::shared_ptr<LiveCall> call, api::ElvarinClient& client,
                               std::shared_ptr<net::WebSocketConnector> connector,
                               std::shared_ptr<audio::LiveFrameSource> frames, net::WebSocketRequest request)
    : call_(std::move(call)),
      client_(client),
      connector_(std::move(connector)),
      frames_(std::move(frames)),
      request_(std::move(request)),
      monitor_stop_(std::make_shared<audio::StopSignal>()) {}

LiveConnection::~LiveConnection() {
  if (socket_ && !finished_) {
    try {
      finish();
    } catch (...) {
      // A destructor must not throw; the connection is abandoned either way.
    }
  }
}

void LiveConnection::start_roles() {
  auto sender_ended = std::make_shared<std::atomic<bool>>(false);
  sender_ = core::BoundedThread("elvarin-live-audio-sender",
                                [call = call_, socket = socket_->connection(), frames = frames_, sender_ended] {
                                  // Told however the sender ends, so a draining monitor stops waiting at once.
                                  const SenderEnd end{call, sender_ended};
                                  run_live_sender(call, socket, frames);
                                });
  monitor_ = core::BoundedThread("elvarin-live-monitor",
                                 [call = call_, socket = socket_->connection(), stop = monitor_stop_, sender_ended] {
                                   run_live_monitor(call, socket, stop, sender_ended);
                                 });
  receiving_ = true;
}

std::optional<api::LiveTranscriptEvent> LiveConnection::next() {
  LiveAttempt& attempt = call_->attempt();
  while (receiving_) {
    // Taken as the message arrives: whatever it sets off on other threads
    // (the upgrade latch the sender's fence meets) is listed after it.
    std::optional<LiveCall::Place> met;
    try {
      const net::WebSocketMessage message = socket_->connection()->receive();
      met = call_->meet();
      call_->fence();
      const core::json::Value value =
          api::strict_json_value(message.data, static_cast<long long>(api::MAX_LIVE_EVENT_BYTES));
      if (!value.is_object()) throw core::ValueError(std::string(kInvalidLiveEvent));
      if (api::APIErrorPtr refusal = live_refusal(value, call_->boundary(), call_->router())) refusal->raise();
      const auto type = value.find("type");
      const std::string_view type_text =
          type != value.end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : "";
      if (type_text == "complete") {
        receiving_ = false;
        break;
      }
      if (!is_caption_type(type_text)) continue;
      api::LiveTranscriptEvent event = api::LiveTranscriptEvent::from_dict(value);
      attempt.check(/*count_stop=*/attempt.recovery_deadline().has_value());
      attempt.clear_recovery_deadline();
      return event;
    } catch (const net::WebSocketClosedError&) {
      receiving_ = false;
      met = call_->meet();
      const std::exception_ptr failure = std::current_exception();
      // A close this side asked for is the end, unless the server's close
      // frame refused the stream on the way out.
      if (attempt.aborted() && live_close_refusal(failure, call_->boundary(), call_->router()) == nullptr) break;
      call_->record_failure(LiveStage::kReceive, failure, /*cleanup=*/false, met);
    } catch (const LiveStreamCancelled&) {
      receiving_ = false;
      // An abort is another role's doing (the sender's failed send, or this
      // side ending the call): what that role recorded is the outcome, not
      // this cancellation, which would end the call quietly.
      if (attempt.aborted()) break;
      call_->record_failure(LiveStage::kReceive, std::current_exception(), /*cleanup=*/false, met);
    } catch (...) {
      receiving_ = false;
      call_->record_failure(LiveStage::kReceive, std::current_exception(), /*cleanup=*/false, met);
    }
  }
  return std::nullopt;
}

void LiveConnection::cleanup() {
  LiveAttempt& attempt = call_->attempt();
  attempt.abort();
  monitor_stop_->set();
  call_->live().remove_socket(*socket_);
  try {
    attempt.close(*socket_->connection());
  } catch (...) {
    call_->record_failure(LiveStage::kReceive, std::current_exception(), /*cleanup=*/true);
  }
  sender_.wait_for(join_bound(attempt, kSenderJoin));
  monitor_.wait_for(join_bound(attempt, kMonitorJoin));
}

LiveConnectionEnd LiveConnection::finish() {
  if (!finished_ && socket_) {
    finished_ = true;
    receiving_ = false;
    try {
      cleanup();
      if (!sender_.finished()) {
        call_->record(LiveStage::kSend, std::make_exception_ptr(core::RuntimeError(std::string(kSenderDidNotStop))));
      }
      call_->fence();
      if (call_->attempt().expired()) {
        call_->record(LiveStage::kReceive,
                      std::make_exception_ptr(core::TimeoutError(std::string(kRecoveryWindowElapsed))));
      }
    } catch (...) {
      call_->record(LiveStage::kReceive, std::current_exception(), /*cleanup=*/true);
    }
  }
  finished_ = true;
  LiveConnectionEnd end;
  end.outcomes = call_->outcomes();
  end.selected = select_live_outcome(end.outcomes);
  return end;
}

}  // namespace elvarin::live
