// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The outcome list a live call's threads share: failures are listed in the
// order they were met, also when what one failure sets off reaches another
// thread before that failure is recorded.
#include "live/live_call.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/session/token_store.h"
#include "api_errors/client_refusals.h"
#include "live/live_refusal.h"
#include "live_fakes.h"
#include "support/fake_clock.h"

namespace elvarin::live {
namespace {

class LiveCallTest : public ::testing::Test {
 protected:
  LiveCallTest() {
    api::ClientOptions options;
    options.base_url = "http://127.0.0.1:9";  // never reached: nothing here sends
    options.token_store = std::make_shared<api::InMemoryTokenStore>(api::TokenPair{"access", "refresh", {}});
    client = std::make_shared<api::ElvarinClient>(std::move(options));
    auto attempt = std::make_shared<LiveAttempt>(client->coordinator(), nullptr, std::make_shared<audio::StopSignal>(),
                                                 std::nullopt, std::make_shared<test_support::FakeMonotonicClock>());
    call = std::make_shared<LiveCall>(attempt, client, client->base_url(), client->credential_boundary());
  }

  std::shared_ptr<api::ElvarinClient> client;
  std::shared_ptr<LiveCall> call;
};

TEST_F(LiveCallTest, TheSendersFenceOnTheLatchIsListedAfterTheRefusalThatSetIt) {
  // The receive loop meets the upgrade conflict; typing it latches the upgrade.
  const LiveCall::Place met = call->meet();
  const api::APIErrorPtr refusal = live_refusal(
      core::json::Value::parse(
          R"({"type": "error", "error": {"code": "conflict", "conflict_reason": "client_upgrade_required"}})"),
      call->boundary(), call->router());
  ASSERT_NE(dynamic_cast<const api::UpgradeRequiredError*>(refusal.get()), nullptr);
  ASSERT_TRUE(client->upgrade_required());
  // Before the loop records it, the sender's next fence meets the latch.
  std::thread sender([call = call] {
    try {
      call->fence();
      ADD_FAILURE() << "the fence let a latched upgrade through";
    } catch (...) {
      call->record_failure(LiveStage::kFrames, std::current_exception());
    }
  });
  sender.join();
  try {
    refusal->raise();
  } catch (...) {
    call->record_failure(LiveStage::kReceive, std::current_exception(), /*cleanup=*/false, met);
  }

  const std::vector<LiveStreamOutcome> outcomes = call->outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].stage, LiveStage::kReceive);
  EXPECT_EQ(outcomes[1].stage, LiveStage::kFrames);
  EXPECT_TRUE(is_live_refusal(outcomes[1].error));
  const std::optional<std::size_t> selected = select_live_outcome(outcomes);
  ASSERT_TRUE(selected.has_value());
  EXPECT_EQ(outcomes[*selected].stage, LiveStage::kReceive) << "the refusal the server sent is the call's failure";
}

TEST(LiveCallWakeTest, TheCallsWakeHearsTheRecordingsStopTheAbortAndTheClockWhileTheCallLives) {
  api::ClientOptions options;
  options.base_url = "http://127.0.0.1:9";  // never reached: nothing here sends
  options.token_store = std::make_shared<api::InMemoryTokenStore>(api::TokenPair{"access", "refresh", {}});
  auto client = std::make_shared<api::ElvarinClient>(std::move(options));
  auto stop = std::make_shared<audio::StopSignal>();
  auto abort = std::make_shared<audio::StopSignal>();
  auto clock = std::make_shared<LiveFakeClock>();
  auto call =
      std::make_shared<LiveCall>(std::make_shared<LiveAttempt>(client->coordinator(), stop, abort, std::nullopt, clock),
                                 client, client->base_url(), client->credential_boundary());
  const std::shared_ptr<LiveWake> wake = call->wake_ptr();

  const struct {
    const char* name;
    std::function<void()> act;
  } changes[] = {
      {"clock", [&] { clock->advance(std::chrono::seconds(1)); }},
      {"stop", [&] { stop->set(); }},
      {"abort", [&] { abort->set(); }},
  };
  for (const auto& change : changes) {
    const LiveWake::Ticket seen = wake->ticket();
    change.act();
    // A bound already past: answers at once whether the change was heard.
    EXPECT_TRUE(wake->wait_until(seen, std::chrono::steady_clock::now())) << change.name;
  }

  call.reset();
  const LiveWake::Ticket seen = wake->ticket();
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(wake->wait_until(seen, std::chrono::steady_clock::now())) << "a finished call still hears the clock";
}

}  // namespace
}  // namespace elvarin::live
