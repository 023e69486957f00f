// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The live-caption state a coordinator owns: what recordings remember within
// a session, and the sockets a session change and a quit close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "api/session/credential_state.h"
#include "api/session/token_store.h"
#include "api_errors/client_refusals.h"

namespace elvarin::api {
namespace {

using namespace std::chrono_literals;

class FakeCaptionSocket final : public LiveCaptionSocket {
 public:
  void close() override { ++closes; }
  void close_within(std::chrono::steady_clock::duration) noexcept override { ++closes; }
  std::atomic<int> closes{0};
};

LiveStreamRefusal refusal(std::string code) { return LiveStreamRefusal(std::move(code), 409, "Live refused."); }

std::string raised_code(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const LiveStreamRefusal& raised) {
    return raised.code();
  } catch (const StaleSessionRefusal&) {
    return "stale";
  }
  return "none";
}

// A coordinator with a session at boundary 1.
struct Captions {
  InMemoryTokenStore store;
  CredentialState state;
  LiveCaptionState& live = state.live_captions();
  const LiveCaptionState::Recording recording{"https://api.example.test", "m1"};

  Captions() { state.store_tokens(store, TokenPair{"a1", "r1", 3600s}, 0, std::nullopt, false); }
  void change_session() { state.clear_session(store); }
};

TEST(LiveCaptionStateTest, ARefusalIsRememberedForItsRecordingOnlyWithinItsSession) {
  Captions c;
  const std::uint64_t first = c.state.boundary();
  EXPECT_EQ(raised_code([&] { c.live.require_recording(c.recording, first); }), "none");
  c.live.remember_refusal(c.recording, first, refusal("live_stream_closed"));
  EXPECT_EQ(raised_code([&] { c.live.require_recording(c.recording, first); }), "live_stream_closed");
  // Another meeting, and another coordinator, know nothing of it.
  EXPECT_EQ(raised_code([&] { c.live.require_recording({c.recording.base_url, "m2"}, first); }), "none");
  Captions other;
  EXPECT_EQ(raised_code([&] { other.live.require_recording(c.recording, first); }), "none");

  c.change_session();
  const std::uint64_t second = c.state.boundary();
  EXPECT_EQ(raised_code([&] { c.live.require_recording(c.recording, first); }), "stale");
  // A late refusal of the old session never reaches the new one.
  c.live.remember_refusal(c.recording, first, refusal("live_mode_refresh_failed"));
  EXPECT_EQ(raised_code([&] { c.live.require_recording(c.recording, second); }), "none");
}

TEST(LiveCaptionStateTest, OneRestartPerRecordingAndSessionThenTheGivenRefusalSticks) {
  Captions c;
  const std::uint64_t first = c.state.boundary();
  EXPECT_TRUE(c.live.claim_restart(c.recording, first, refusal("live_stream_closed")));
  EXPECT_FALSE(c.live.claim_restart(c.recording, first, refusal("live_stream_closed")));
  EXPECT_EQ(raised_code([&] { c.live.require_recording(c.recording, first); }), "live_stream_closed");
  EXPECT_EQ(raised_code([&] { c.live.claim_restart(c.recording, first - 1, refusal("x")); }), "stale");

  c.change_session();
  EXPECT_TRUE(c.live.claim_restart(c.recording, c.state.boundary(), refusal("live_stream_closed")));
}

TEST(LiveCaptionStateTest, AnAdmittedSocketIsClosedBySessionChangeAndKeptForTheQuitUntilRemoved) {
  Captions c;
  auto socket = std::make_shared<FakeCaptionSocket>();
  EXPECT_EQ(raised_code([&] { c.live.admit_socket(socket, c.state.boundary() + 1, c.recording.base_url); }), "stale");
  EXPECT_EQ(c.state.live_socket_count(), 0u);
  EXPECT_TRUE(c.live.sockets().empty());

  c.live.admit_socket(socket, c.state.boundary(), c.recording.base_url);
  EXPECT_EQ(c.state.live_socket_count(), 1u);
  c.change_session();
  EXPECT_EQ(socket->closes, 1);
  EXPECT_EQ(c.state.live_socket_count(), 0u);
  ASSERT_EQ(c.live.sockets().size(), 1u);
  EXPECT_EQ(c.live.sockets().front(), socket);

  c.live.remove_socket(*socket);
  EXPECT_TRUE(c.live.sockets().empty());
}

TEST(LiveCaptionStateTest, TheConnectAdmissionChecksUnderTheStateLockAndRecordsOnlyWhenAdmitted) {
  using Admission = LiveCaptionState::Admission;
  Captions c;
  auto socket = std::make_shared<FakeCaptionSocket>();
  bool asked = false;
  EXPECT_EQ(c.live.admit_connected_socket(socket, c.state.boundary() + 1,
                                          [&] {
                                            asked = true;
                                            return true;
                                          }),
            Admission::kStale);
  EXPECT_FALSE(asked);
  EXPECT_EQ(c.live.admit_connected_socket(socket, c.state.boundary(), [] { return false; }), Admission::kCancelled);
  EXPECT_EQ(c.state.live_socket_count(), 0u);
  EXPECT_TRUE(c.live.sockets().empty());

  bool locked_while_asked = false;
  EXPECT_EQ(c.live.admit_connected_socket(socket, c.state.boundary(),
                                          [&] {
                                            locked_while_asked = c.state.state_lock_held_by_current_thread();
                                            return true;
                                          }),
            Admission::kAdmitted);
  EXPECT_TRUE(locked_while_asked);
  EXPECT_EQ(c.state.live_socket_count(), 1u);
  EXPECT_EQ(c.live.sockets().size(), 1u);
  c.live.remove_socket(*socket);
  EXPECT_EQ(c.state.live_socket_count(), 0u);
  EXPECT_TRUE(c.live.sockets().empty());
}

}  // namespace
}  // namespace elvarin::api
