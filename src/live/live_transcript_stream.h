// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/wire/content/live_transcript_event.h"
#include "audio/live_frame_source.h"
#include "audio/stop_signal.h"
#include "core/clock.h"
#include "live/live_outcome.h"
#include "net/websocket_connector.h"

namespace elvarin::live {

inline constexpr std::string_view kLiveDependencyMissing = "Live transcription dependency is missing.";
inline constexpr std::string_view kInvalidContentMode = "Invalid content-mode response.";
inline constexpr std::string_view kRestartRequired =
    "Content mode rechecked; restart live transcription once with fresh frames.";
inline constexpr std::string_view kClosedAfterRestart =
    "Live transcription closed again after its one permitted restart.";
inline constexpr std::string_view kModeNotRechecked = "Content mode could not be rechecked.";

// The by-name arguments of one live call.
struct LiveStreamOptions {
  std::vector<std::string> vocabulary;
  std::optional<std::string> language;
  // The recording's stop. Once set the sender may drain for up to 1 s.
  std::shared_ptr<audio::StopSignal> stop;
  // The caller's abort; a new one when none. Set when the call ends, and
  // never cleared: every call needs its own.
  std::shared_ptr<audio::StopSignal> abort;
  // The session the call belongs to; the client's current one when none.
  std::optional<std::uint64_t> credential_boundary;
  // Set while the caller is recovering: bounds the handshake, the refresh
  // and the wait for the first event, which clears it.
  std::optional<std::chrono::steady_clock::time_point> recovery_deadline;
  // The system monotonic clock when none. The call's threads sleep on real
  // time until its next deadline, so a clock that moves other than with
  // real time must be a WakingClock (live/live_wake.h).
  std::shared_ptr<const core::MonotonicClock> clock;
  // The network connector when none: it trusts only the CA set shipped
  // with the program, and without that set the call fails with a runtime
  // failure kLiveDependencyMissing before connecting.
  std::shared_ptr<net::WebSocketConnector> connector;
};

// The pull sequence of one live call. Nothing happens until the first
// next(); each pull yields the next caption event, reports the end (none),
// or raises the call's one failure: a typed refusal (LiveStreamRefusal,
// UpgradeRequiredError: live captions are over for this recording),
// LiveStreamRestartRequired (content mode was re-read: reconnect once, with
// a fresh frame cursor), or another failure, whose outcomes and refresh
// mark failure_report() then holds. close() (and the destructor) cancels
// the call and ends it in order: abort set, socket closed, threads joined
// within their bounds.
//
// Thread: the consumer's thread only. The client must outlive the stream;
// the stream's background threads use clones of it.
class LiveTranscriptStream {
 public:
  LiveTranscriptStream(api::ElvarinClient& client, std::string meeting_id,
                       std::shared_ptr<audio::LiveFrameSource> frames, LiveStreamOptions options);
  ~LiveTranscriptStream();
  LiveTranscriptStream(LiveTranscriptStream&&) noexcept;
  LiveTranscriptStream& operator=(LiveTranscriptStream&&) noexcept;

  std::optional<api::LiveTranscriptEvent> next();
  void close() noexcept;
  // After a failure: every outcome of the connection in the order met (none
  // for a handshake failure) and whether it was a failed token refresh or
  // content-mode re-read.
  const std::optional<LiveFailureReport>& failure_report() const noexcept;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Streams a recording's audio to the live-caption socket of `meeting_id`.
LiveTranscriptStream stream_live_transcript(api::ElvarinClient& client, std::string meeting_id,
                                            std::shared_ptr<audio::LiveFrameSource> frames,
                                            LiveStreamOptions options = {});

// The quit hook: records the quit deadline, sets the quit flag, then closes
// every open live socket of the coordinator with the time left until the
// deadline as its closing time-out. From then on every live call ends
// quietly and waits no longer than the deadline. Any thread, never the
// GUI's; failures are ignored.
void close_live_transcription(const std::shared_ptr<api::CredentialState>& coordinator,
                              std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace elvarin::live
