// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/discovery/pinned_discovery_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pairing/discovery/discovery_fixtures.h"
#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {
namespace {

using testing::ScriptedTransport;

// Checks that a transport bound to one credential fence stops working as soon as that fence or the
// caller's own currency check changes. pinned() takes the fence at the moment of the call, so a
// test builds the transport first and moves the fence afterwards. Requests then pass through the
// scripted port to the queue transport, where the tests count what was really sent. outcome()
// turns the result of a call into a name, so that success and the kinds of failure compare as
// text.
class PinnedTransportTest : public ::testing::Test {
 protected:
  PinnedDiscoveryTransport pinned() {
    // current_ is read on each check and not copied, so a test can end currency after the
    // transport exists.
    return PinnedDiscoveryTransport(port_, port_->credential_boundary(), [this] { return current_; });
  }
  // The failure's kind, "ok" without one.
  template <class Call>
  std::string outcome(Call&& call) {
    try {
      // Only core::Error is turned into a name; another exception escapes and fails the test.
      call();
    } catch (const core::Error& error) {
      return std::string(error.type_token());
    }
    return "ok";
  }

  std::shared_ptr<testing::QueueTransport> transport_ = std::make_shared<testing::QueueTransport>();
  std::shared_ptr<testing::ScriptedClientPort> port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
  bool current_ = true;
};

TEST_F(PinnedTransportTest, PinsTheFenceAndOnlyLetsAGetRefresh) {
  auto transport = pinned();
  for (const std::string method : {"GET", "DELETE"}) {
    api::RequestOptions options;
    // Both methods ask for a refresh, so the false seen on the DELETE must come from the transport
    // itself.
    options.allow_refresh = true;
    transport.request(method, "/v1/pairing/sessions", options);
    EXPECT_EQ(transport_->sent.back().options.allow_refresh, method == "GET") << method;
    EXPECT_EQ(transport_->sent.back().options.credential_boundary, std::optional<std::uint64_t>(7));
  }
  EXPECT_EQ(transport.credential_boundary(), 7);
  EXPECT_EQ(port_->clones, 2);
}

// The sent count tells the two checks apart: 0 means refused before sending, 1 means the answer
// was refused on its return. A 401 that arrives after the fence moved is reported as the boundary
// change, since it judges credentials no longer in use; under a steady fence the 401 passes
// through unchanged.
TEST_F(PinnedTransportTest, RefusesWheneverTheTokenOrTheFenceMoves) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    ScriptedTransport::Answer answer;
    std::string request;
    std::size_t sent;
  };
  const std::vector<Case> cases = {
      {"not current before", [this] { current_ = false; }, nullptr, "PairingBoundaryChangedError", 0},
      {"the fence moved before", [this] { port_->move_fence(); }, nullptr, "PairingBoundaryChangedError", 0},
      {"the fence moved during the answer", [] {},
       [this] {
         port_->move_fence();
         return api::Response{200, {}, "{}", std::nullopt};
       },
       "PairingBoundaryChangedError", 1},
      {"a 401 after the fence moved", [] {},
       [this]() -> api::Response {
         port_->move_fence();
         throw api::ElvarinAPIError("unauthorized", 401);
       },
       "PairingBoundaryChangedError", 1},
      {"a 401 under a steady fence", [] {}, ScriptedTransport::refusal("unauthorized", 401), "ElvarinAPIError", 1},
      {"another refusal passes unchanged", [] {}, ScriptedTransport::refusal("pairing_rate_limited", 429),
       "ElvarinAPIError", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    transport_ = std::make_shared<testing::QueueTransport>();
    port_ = std::make_shared<testing::ScriptedClientPort>(transport_);
    current_ = true;
    // Pins the fence before arrange() runs, so that a move in arrange() counts as a change.
    auto transport = pinned();
    c.arrange();
    // The first two cases have no answer because their request never reaches the transport.
    if (c.answer) transport_->then(c.answer);
    EXPECT_EQ(outcome([&] { transport.request("GET", "/v1/pairing/sessions", {}); }), c.request);
    EXPECT_EQ(transport_->sent.size(), c.sent);
  }
}

TEST_F(PinnedTransportTest, ARefreshIsFencedLikeARequest) {
  auto transport = pinned();
  EXPECT_EQ(outcome([&] { transport.refresh(true); }), "ok");
  EXPECT_EQ(transport_->refreshes, std::vector<bool>{true});
  transport_->refresh_failure = std::make_exception_ptr(api::ElvarinAPIError("unauthorized", 401));
  // The failed attempt is still recorded, which brings the refresh count to 2.
  EXPECT_EQ(outcome([&] { transport.refresh(true); }), "ElvarinAPIError");
  port_->move_fence();
  // refresh_failure is still set, so getting the boundary error instead of the 401 shows that the
  // fence is checked first.
  EXPECT_EQ(outcome([&] { transport.refresh(true); }), "PairingBoundaryChangedError");
  EXPECT_EQ(transport_->refreshes.size(), 2u) << "no refresh once the fence moved";
  EXPECT_EQ(outcome([&] { transport.credential_boundary(); }), "PairingBoundaryChangedError");
}

}  // namespace
}  // namespace elvarin::pairing
