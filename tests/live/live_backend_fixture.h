// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "audio/live_frame_source.h"
#include "audio/stop_signal.h"
#include "live/live_transcript_stream.h"
#include "net/curl_transport.h"
#include "net/websocket_connector.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_websocket_server.h"

namespace elvarin::live {

namespace route = test_support::live_route;
using test_support::WebSocketScript;

inline std::string pcm(std::size_t bytes, char fill) { return std::string(bytes, fill); }

// The frames given, then the end.
class FrameList final : public audio::LiveFrameSource {
 public:
  explicit FrameList(std::vector<std::string> frames) : frames_(frames.begin(), frames.end()) {}

  std::optional<audio::PcmBytes> next_frame() override {
    std::lock_guard lock(mutex_);
    if (frames_.empty()) return std::nullopt;
    audio::PcmBytes frame(frames_.front().begin(), frames_.front().end());
    frames_.pop_front();
    return frame;
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> frames_;
};

// 100 ms frames, as fast as they are taken, until the recording stops or
// the call aborts (as the recording's frame source stops).
class EndlessFrames final : public audio::LiveFrameSource {
 public:
  EndlessFrames(std::shared_ptr<audio::StopSignal> stop, std::shared_ptr<audio::StopSignal> abort)
      : stop_(std::move(stop)), abort_(std::move(abort)) {}

  std::optional<audio::PcmBytes> next_frame() override {
    if (stop_->is_set() || abort_->is_set()) return std::nullopt;
    ++pulled_;
    return audio::PcmBytes(3200, 0x11);
  }
  std::size_t pulled() const { return pulled_.load(); }

 private:
  std::shared_ptr<audio::StopSignal> stop_;
  std::shared_ptr<audio::StopSignal> abort_;
  std::atomic<std::size_t> pulled_{0};
};

// What a drained call gave: its events, and the failure it ended with.
struct Drained {
  std::vector<api::LiveTranscriptEvent> events;
  std::exception_ptr failure;
};

inline Drained drain(LiveTranscriptStream& stream) {
  Drained out;
  try {
    while (std::optional<api::LiveTranscriptEvent> event = stream.next()) out.events.push_back(std::move(*event));
  } catch (...) {
    out.failure = std::current_exception();
  }
  return out;
}

// The failure as type E, or null; valid while the pointer lives.
template <class E>
const E* failure_as(const std::exception_ptr& failure) {
  if (!failure) return nullptr;
  try {
    std::rethrow_exception(failure);
  } catch (const E& typed) {
    return &typed;
  } catch (...) {
    return nullptr;
  }
}

inline std::string describe(const std::exception_ptr& failure) {
  if (!failure) return "no failure";
  try {
    std::rethrow_exception(failure);
  } catch (const core::Error& error) {
    return std::string(error.type_token()) + ": " + error.what();
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The live route served by the fake WebSocket server in front of the fake
// backend: the client's origin is the front, so the socket address, the
// token refresh and the content-mode re-read all meet the same origin.
class LiveBackendTest : public ::testing::Test {
 protected:
  LiveBackendTest() {
    backend.start();
    front.serve_backend(backend.port());
    backend.route("GET", "/v1/me/content-mode", [this](const test_support::fake_backend::RouteRequest&) {
      std::lock_guard lock(mutex_);
      return content_mode_answer_;
    });
    const auto tokens = backend.accounts().seeded().tokens;
    store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    client = std::make_unique<api::ElvarinClient>(client_options());
    net::BeastWebSocketConnectorOptions connector_options;
    // No proxy variable of the machine running the tests applies.
    connector_options.environment = [](std::string_view) { return std::optional<std::string>(); };
    connector = std::make_shared<net::BeastWebSocketConnector>(std::move(connector_options));
  }
  ~LiveBackendTest() override { backend.stop(); }

  // What the fixture's client is built from; a test may build its own.
  api::ClientOptions client_options() const {
    api::ClientOptions options;
    options.base_url = front.http_origin();
    options.token_store = store;
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    return options;
  }

  void answer_content_mode(test_support::fake_backend::RouteResponse answer) {
    std::lock_guard lock(mutex_);
    content_mode_answer_ = std::move(answer);
  }

  LiveStreamOptions options() const {
    LiveStreamOptions built;
    built.connector = connector;
    return built;
  }

  LiveTranscriptStream stream(const std::string& meeting_id, std::vector<std::string> frames, LiveStreamOptions with) {
    return stream_live_transcript(*client, meeting_id, std::make_shared<FrameList>(std::move(frames)), std::move(with));
  }
  LiveTranscriptStream stream(const std::string& meeting_id, std::vector<std::string> frames = {pcm(3200, 'a')}) {
    return stream(meeting_id, std::move(frames), options());
  }

  // A sign-in: a new pair and a new credential boundary.
  void sign_in_again() {
    const auto tokens = backend.accounts().issue(test_support::fake_backend::AccountStore::kSeededId);
    client->coordinator()->store_tokens(
        *store, api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)},
        client->credential_boundary(), std::nullopt, /*refresh=*/false);
  }

  std::string bearer() { return "Bearer " + store->load()->access_token; }

  test_support::fake_backend::FakeBackend backend;
  test_support::FakeWebSocketServer front;
  std::shared_ptr<api::InMemoryTokenStore> store;
  std::unique_ptr<api::ElvarinClient> client;
  std::shared_ptr<net::WebSocketConnector> connector;

 private:
  std::mutex mutex_;
  test_support::fake_backend::RouteResponse content_mode_answer_ =
      test_support::fake_backend::json_response(200, core::json::Value::parse(R"({"content_mode": "plaintext",
                                                                     "account_id": "acct-1"})"));
};

}  // namespace elvarin::live
