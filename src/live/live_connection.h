// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/wire/content/live_transcript_event.h"
#include "audio/live_frame_source.h"
#include "core/bounded_thread.h"
#include "live/live_call.h"
#include "live/live_outcome.h"
#include "net/websocket_connector.h"

namespace elvarin::live {

inline constexpr std::string_view kInvalidLiveEvent = "Live transcription returned an invalid event.";
inline constexpr std::string_view kBadLiveFrame = "Live PCM frames must be even and at most 64 KiB.";
inline constexpr std::string_view kSenderDidNotStop = "Live audio sender did not stop after the socket closed.";
inline constexpr std::string_view kLiveStopMessage = R"({"type": "stop"})";
inline constexpr std::size_t kMaxLiveFrameBytes = 65'536;

// How one connection ended: every outcome in the order met and the index
// of the one whose failure the call raises (none: a normal end).
struct LiveConnectionEnd {
  std::vector<LiveStreamOutcome> outcomes;
  std::optional<std::size_t> selected;
};

// One connection of a live call: token snapshot, handshake (with the one
// refresh of an expired token), then the sender and monitor threads beside
// the receive loop the consumer's pulls drive, then the cleanup.
//
// Thread: the consumer's; the object is never shared. The threads it
// starts hold only shared state and outlive it when they must.
class LiveConnection {
 public:
  LiveConnection(std::shared_ptr<LiveCall> call, api::ElvarinClient& client,
                 std::shared_ptr<net::WebSocketConnector> connector, std::shared_ptr<audio::LiveFrameSource> frames,
                 net::WebSocketRequest request);
  ~LiveConnection();
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;

  // Takes the token snapshot and connects. Handshake failures are raised
  // straight (a refusal from a 409 answer, UnauthorizedError for a 401
  // "unauthorized", the handshake failure otherwise). False when the
  // connect was cancelled without a socket.
  bool open();
  // Whether the handshake refresh failed (the failure open() raised).
  bool refresh_failed() const noexcept { return refresh_failed_; }

  // The next caption event; none once the stream is over (then finish()).
  std::optional<api::LiveTranscriptEvent> next();
  // Cleans up (once) and reports how the connection ended.
  LiveConnectionEnd finish();

 private:
  std::shared_ptr<LiveSocketHandle> connect_mapped();
  std::shared_ptr<LiveSocketHandle> connect_live();
  api::TokenSnapshot refresh_credentials(const api::TokenSnapshot& rejected);
  void start_roles();
  bool register_socket();
  void cleanup();

  const std::shared_ptr<LiveCall> call_;
  api::ElvarinClient& client_;
  const std::shared_ptr<net::WebSocketConnector> connector_;
  const std::shared_ptr<audio::LiveFrameSource> frames_;
  net::WebSocketRequest request_;
  std::shared_ptr<LiveSocketHandle> socket_;
  std::shared_ptr<audio::StopSignal> monitor_stop_;
  core::BoundedThread sender_;
  core::BoundedThread monitor_;
  bool refresh_failed_ = false;
  bool receiving_ = false;
  bool finished_ = false;
};

}  // namespace elvarin::live
