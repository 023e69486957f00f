// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The repair transport through a transition: the transition's guards and
// budget in front of every request, and the refusal each stage stands for.
#include "sealing/sealing_repair_transport.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "sealing_transition_fixture.h"
#include "support/fake_clock.h"
#include "support/raised.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;
using test_support::raised;

const std::vector<api::SealingObject> kBatch = {{"title", "m1"}};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SealingTransitionOptions options;
    options.account_provider = [this]() -> std::optional<std::string> { return account; };
    options.custody_state_provider = [] { return custody::CustodyState::FULL; };
    options.mode_provider = direct_refresh();
    options.post_budget = budget;
    transition = std::make_shared<SealingTransition>(client, std::move(options));
  }
  std::unique_ptr<SealingRepairTransport> migrating() {
    client->set_body(mode_body("sealing"));
    EXPECT_EQ(transition->refresh().kind, StageKind::MIGRATING);
    return transition->repair_client();
  }
  std::optional<api::ElvarinAPIError> refusal(const std::function<void()>& call) {
    return raised<api::ElvarinAPIError>(call);
  }

  std::shared_ptr<FakeSealingClient> client = std::make_shared<FakeSealingClient>();
  test_support::FakeMonotonicClock clock;
  std::shared_ptr<SealingPostBudget> budget = std::make_shared<SealingPostBudget>(clock);
  std::optional<std::string> account = std::string("acct");
  std::shared_ptr<SealingTransition> transition;
};

TEST_F(TransportTest, BatchesWaitWhileATransitionPostAwaitsConfirmation) {
  ASSERT_EQ(transition->refresh().kind, StageKind::NOT_STARTED);
  ASSERT_EQ(transition->start_sealing(true, true).kind, StageKind::CONFIRMATION_PENDING);
  auto transport = transition->repair_client();
  const auto error = refusal([&] { transport->seal_objects(kBatch); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "provider_unavailable");
  EXPECT_EQ(error->status(), 503);
  EXPECT_EQ(error->retry_after(), api::Seconds(1.0));
  EXPECT_EQ(client->count("seal/objects"), 0u);
}

// A pending seal whose confirmation read is refused (404, sealing disabled,
// upgrade) is an uninterpretable confirmation, never a retried 503.
TEST_F(TransportTest, ARefusedConfirmationOfAPendingSealIsUninterpretable) {
  for (const api::ElvarinAPIError& refused :
       {api_error("not_found", 404), api_error("sealing_disabled", 403),
        api_error("conflict", 409, Value{{"conflict_reason", "client_upgrade_required"}})}) {
    SCOPED_TRACE(refused.code());
    SetUp();
    auto transport = migrating();
    client->fail("content-mode", refused);
    ASSERT_EQ(transition->seal_account().kind, StageKind::CONFIRMATION_PENDING);
    const auto error = raised<core::ValueError>([&] { transport->seal_objects(kBatch); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Uninterpretable sealing confirmation.");
    EXPECT_EQ(client->count("seal/objects"), 0u);
  }
}

TEST_F(TransportTest, AnExhaustedBudgetIsARateLimitWithTheExactWaitAndPostsNothing) {
  auto transport = migrating();
  for (int i = 0; i < 30; ++i) budget->claim("acct");
  clock.advance(std::chrono::milliseconds(12'500));
  const auto error = refusal([&] { transport->seal_objects(kBatch); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "rate_limited");
  EXPECT_EQ(error->status(), 429);
  EXPECT_EQ(error->retry_after(), api::Seconds(47.5));
  EXPECT_EQ(client->count("seal/objects"), 0u);
}

TEST_F(TransportTest, ASealBelowMigratingIsNotStartedWithoutARequest) {
  ASSERT_EQ(transition->refresh().kind, StageKind::NOT_STARTED);
  auto transport = transition->repair_client();
  const auto error = refusal([&] { transport->seal_account(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "sealing_not_started");
  EXPECT_EQ(client->count("seal"), 0u);
}

TEST_F(TransportTest, AnIncompleteSealIsReRaisedWithItsObjectsAndShownAsMigrating) {
  auto transport = migrating();
  client->fail("seal", api_error("sealing_incomplete", 409,
                                 {{"remaining", Value::array({Value{{"obj", "title"}, {"id", "m1"}}})},
                                  {"remaining_total", 4}}));
  const auto error = refusal([&] { transport->seal_account(); });
  ASSERT_TRUE(error);
  ASSERT_NE(error->extension("remaining"), nullptr);
  EXPECT_EQ(error->extension("remaining")->size(), 1u);
  EXPECT_EQ(transition->display_stage(), (TransitionStage{StageKind::MIGRATING, 4, std::nullopt, std::nullopt}));
}

TEST_F(TransportTest, AForeignBoundaryOrAnAccountChangeIsAccountChangedBeforeAnyRequest) {
  auto transport = migrating();
  const std::size_t before = client->calls().size();
  auto error = refusal([&] { transport->seal_objects(kBatch, 8); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "account_changed");
  EXPECT_EQ(error->status(), 409);
  account = "other";
  error = refusal([&] { transport->seal_account(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "account_changed");
  EXPECT_EQ(client->calls().size(), before);
}

TEST_F(TransportTest, ABatchRefusalShowsInTheTransitionAndIsReRaised) {
  auto transport = migrating();
  client->fail("seal/objects", api_error("rate_limited", 429, Value::object(), 5.0));
  const auto error = refusal([&] { transport->seal_objects(kBatch); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "rate_limited");
  EXPECT_EQ(transition->display_stage().fault, TransitionFault::SERVER_UNAVAILABLE);
  EXPECT_DOUBLE_EQ(budget->claim("acct"), 5.0);  // the shared bucket is deferred
}

struct RefuseCase {
  const char* name;
  TransitionStage stage;
  std::string code;
  int status;
  std::optional<double> retry_after;
};
void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class RefuseTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefuseTest, EachStageWithoutProgressRaisesItsRefusal) {
  const RefuseCase& c = GetParam();
  const auto error = raised<api::ElvarinAPIError>([&] { SealingRepairTransport::refuse(c.stage); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), c.code);
  EXPECT_EQ(error->status(), c.status);
  EXPECT_EQ(error->retry_after() ? std::optional<double>(error->retry_after()->count()) : std::nullopt, c.retry_after);
}

TransitionStage faulted(TransitionFault fault) { return {StageKind::UNKNOWN, std::nullopt, fault, std::nullopt}; }

INSTANTIATE_TEST_SUITE_P(
    Stages, RefuseTest,
    ::testing::Values(RefuseCase{"RetryAfter",
                                 {StageKind::UNKNOWN, std::nullopt, TransitionFault::SERVER_UNAVAILABLE, 12.0},
                                 "rate_limited",
                                 429,
                                 12.0},
                      RefuseCase{"Unavailable", {StageKind::UNAVAILABLE}, "not_found", 404, std::nullopt},
                      RefuseCase{"Upgrade", {StageKind::UPGRADE_REQUIRED}, "conflict", 409, std::nullopt},
                      RefuseCase{"NotStarted", {StageKind::NOT_STARTED}, "sealing_not_started", 409, std::nullopt},
                      RefuseCase{"NotStartedRefused", faulted(TransitionFault::NOT_STARTED_REFUSED),
                                 "sealing_not_started", 409, std::nullopt},
                      RefuseCase{"AccountUnavailable", faulted(TransitionFault::ACCOUNT_UNAVAILABLE), "account_changed",
                                 409, std::nullopt},
                      RefuseCase{"SignIn", faulted(TransitionFault::SIGN_IN_NEEDED), "unauthorized", 401, std::nullopt},
                      RefuseCase{"NotReady", faulted(TransitionFault::NOT_READY_YET), "forbidden", 403, std::nullopt},
                      RefuseCase{"Offline", faulted(TransitionFault::OFFLINE), "provider_unavailable", 503, 1.0},
                      RefuseCase{"Pending", {StageKind::CONFIRMATION_PENDING}, "provider_unavailable", 503, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefuseUnreadableTest, AnUnreadableConfirmationIsTheUnreadableFailure) {
  const auto error = raised<core::ValueError>([] {
    SealingRepairTransport::refuse(
        {StageKind::UNKNOWN, std::nullopt, TransitionFault::RESPONSE_UNREADABLE, std::nullopt});
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Uninterpretable sealing confirmation.");
}

TEST_F(TransportTest, TheConfirmingTransportAnswersASealedAccountAtOnceAndAnOfflineOneAsOffline) {
  client->set_body(mode_body("sealed"));
  ConfirmingRepairTransport sealed(transition);
  sealed.seal_account();
  EXPECT_EQ(client->count("seal"), 0u);

  client->script("content-mode", [] { throw core::OSError("connection refused", 111); });
  ConfirmingRepairTransport offline(transition);
  const auto error = raised<core::OSError>([&] { offline.seal_account(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "offline");
}

}  // namespace
}  // namespace elvarin::sealing
