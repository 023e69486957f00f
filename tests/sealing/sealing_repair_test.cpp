// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The bounded repair run over a scripted transport: enumeration, batches,
// the next pending list after each kind of answer, the shared retry budget,
// every closed stop, and the counts of its result.
#include "sealing/sealing_repair.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "core/error.h"
#include "net_port/transport_error.h"
#include "sealing_transition_fixture.h"
#include "support/fake_clock.h"

namespace elvarin::sealing {
namespace {

using api::SealingObject;
using api::SealObjectsResponse;
using core::json::Value;

std::vector<SealingObject> objects(int count, int from = 0, std::string kind = "title") {
  std::vector<SealingObject> out;
  for (int i = from; i < from + count; ++i) out.push_back({kind, "m" + std::to_string(i)});
  return out;
}

api::ElvarinAPIError incomplete(const std::vector<SealingObject>& listed, std::optional<std::int64_t> total) {
  Value remaining = Value::array();
  for (const auto& object : listed) remaining.push_back(object.to_dict());
  Value extensions{{"remaining", remaining}};
  if (total) extensions["remaining_total"] = *total;
  return api_error("sealing_incomplete", 409, extensions);
}

SealObjectsResponse answer(std::span<const SealingObject> batch, const std::vector<std::string>& outcomes,
                           std::optional<std::string> reason = std::nullopt) {
  SealObjectsResponse response;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    response.results.push_back({batch[i].obj, batch[i].id, outcomes[i], std::nullopt, reason, Value::object()});
  }
  return response;
}

SealObjectsResponse all(std::span<const SealingObject> batch, const std::string& outcome,
                        std::optional<std::string> reason = std::nullopt) {
  return answer(batch, std::vector<std::string>(batch.size(), outcome), std::move(reason));
}

// Answers each seal request and batch from its queue; an empty seal queue
// completes, an empty batch queue seals everything.
class ScriptedRepairClient final : public SealingRepairClient {
 public:
  using Batch = std::function<SealObjectsResponse(std::span<const SealingObject>)>;

  void seal_account(std::optional<std::uint64_t>) override {
    ++seals;
    if (seal_script.empty()) return;
    auto next = std::move(seal_script.front());
    seal_script.pop_front();
    next();
  }
  SealObjectsResponse seal_objects(std::span<const SealingObject> batch, std::optional<std::uint64_t>) override {
    batches.emplace_back(batch.begin(), batch.end());
    if (batch_script.empty()) return all(batch, "sealed");
    auto next = std::move(batch_script.front());
    batch_script.pop_front();
    return next(batch);
  }

  std::deque<std::function<void()>> seal_script;
  std::deque<Batch> batch_script;
  std::vector<std::vector<SealingObject>> batches;
  int seals = 0;
};

class RepairTest : public ::testing::Test {
 protected:
  SealingRepairResult run(bool enumerate_only = false) {
    SealingRepairOptions options;
    options.credential_boundary = [this] { return boundary; };
    options.clock = &clock;
    options.sleep = [this](api::Seconds delay) {
      sleeper.sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(delay));
    };
    options.on_pass = [this](std::int64_t sealed, std::optional<std::int64_t> total) {
      passes.emplace_back(sealed, total);
    };
    return SealingRepair(client, std::move(options)).run(enumerate_only);
  }
  void list(const std::vector<SealingObject>& listed, std::optional<std::int64_t> total) {
    const auto error = incomplete(listed, total);
    client.seal_script.push_back([error] { error.raise(); });
  }
  std::vector<double> sleeps() const {
    std::vector<double> out;
    for (auto each : sleeper.sleeps()) out.push_back(std::chrono::duration<double>(each).count());
    return out;
  }

  ScriptedRepairClient client;
  test_support::FakeMonotonicClock clock;
  test_support::FakeSleeper sleeper{&clock};
  std::optional<std::uint64_t> boundary = 7;
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> passes;
};

TEST_F(RepairTest, AFirstSealThatSucceedsIsCompleteWithoutTotals) {
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, RepairStatus::COMPLETE);
  EXPECT_EQ(result.passes_used, 0);
  EXPECT_EQ(result.remaining_total, std::nullopt);
  EXPECT_EQ(result.remaining_gap(), std::nullopt);
  EXPECT_TRUE(client.batches.empty());
}

TEST_F(RepairTest, BatchesSealEverythingListedAndOnlyTheSealProvesCompletion) {
  list(objects(30), 30);
  list(objects(5, 25), 5);
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, RepairStatus::COMPLETE);
  EXPECT_EQ(result.passes_used, 2);
  EXPECT_EQ(result.remaining_total, 5);  // kept after completion
  ASSERT_EQ(client.batches.size(), 2u);
  EXPECT_EQ(client.batches[0], objects(25));
  EXPECT_EQ(client.batches[1], objects(5, 25));
  EXPECT_EQ(passes.back(), (std::pair<std::int64_t, std::optional<std::int64_t>>{30, 5}));
}

struct ListCase {
  const char* name;
  Value remaining;
  RepairReason reason;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class RemainingListTest : public RepairTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(RemainingListTest, AnUnusableListStopsBeforeAnyBatch) {
  const auto error =
      api_error("sealing_incomplete", 409, {{"remaining", GetParam().remaining}, {"remaining_total", 9}});
  client.seal_script.push_back([error] { error.raise(); });
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, RepairStatus::UNRESOLVED);
  EXPECT_EQ(result.reason, GetParam().reason);
  EXPECT_EQ(result.remaining_total, 9);
  EXPECT_TRUE(client.batches.empty());
}

Value listed(int count) {
  Value out = Value::array();
  for (const auto& object : objects(count)) out.push_back(object.to_dict());
  return out;
}

INSTANTIATE_TEST_SUITE_P(Lists, RemainingListTest,
                         ::testing::Values(ListCase{"FiveHundredOne", listed(501), RepairReason::MALFORMED_REMAINING},
                                           ListCase{"EmptyId", Value::array({Value{{"obj", "title"}, {"id", ""}}}),
                                                    RepairReason::MALFORMED_REMAINING},
                                           ListCase{"NotAList", Value("title"), RepairReason::MALFORMED_REMAINING},
                                           ListCase{"Empty", Value::array(), RepairReason::EMPTY_REMAINING}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairTest, AFullBatchAlreadySealedIsTerminalWithOneCountedRow) {
  list(objects(25), 25);
  client.batch_script.push_back([](auto batch) { return all(batch, "already_sealed", "sealed_elsewhere"); });
  const SealingRepairResult result = run();
  EXPECT_EQ(result.reason, RepairReason::TERMINAL_BATCH);
  EXPECT_EQ(result.terminal_outcomes, (std::vector<TerminalOutcomeCount>{{"already_sealed", "sealed_elsewhere", 25}}));
}

TEST_F(RepairTest, AShortAnswerWithProgressPostsTheFreshlyListedUnansweredEntriesNext) {
  list(objects(25), 40);
  client.batch_script.push_back([](auto batch) {
    return answer(batch, {"sealed", "sealed", "sealed", "conflict", "conflict", "conflict", "conflict", "conflict",
                          "conflict", "conflict"});
  });
  // The fresh list holds objects 20..39 and 3..9: only 20..24 were unanswered.
  std::vector<SealingObject> fresh = objects(20, 20);
  const auto conflicted = objects(7, 3);
  fresh.insert(fresh.end(), conflicted.begin(), conflicted.end());
  list(fresh, 37);
  const SealingRepairResult result = run();
  ASSERT_GE(client.batches.size(), 2u);
  EXPECT_EQ(client.batches[1], objects(5, 20));
  EXPECT_EQ(result.status, RepairStatus::COMPLETE);
}

TEST_F(RepairTest, ConflictsWithoutProgressAreRetriedFirst) {
  list(objects(30), 30);
  client.batch_script.push_back([](auto batch) {
    std::vector<std::string> outcomes(25, "unsealable");
    outcomes[4] = outcomes[9] = "conflict";
    return answer(batch, outcomes, "too_large");
  });
  client.batch_script.push_back([](auto batch) { return all(batch, "unsealable", "too_large"); });
  const SealingRepairResult result = run();
  ASSERT_EQ(client.batches.size(), 2u);
  std::vector<SealingObject> expected = {{"title", "m4"}, {"title", "m9"}};
  const auto rest = objects(5, 25);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(client.batches[1], expected);
  EXPECT_EQ(result.reason, RepairReason::TERMINAL_BATCH);
  // 23 from the first batch and all 7 of the second.
  EXPECT_EQ(result.terminal_outcomes, (std::vector<TerminalOutcomeCount>{{"unsealable", "too_large", 30}}));
}

struct RetryCase {
  const char* name;
  std::optional<double> retry_after;
  std::vector<double> sleeps;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTest : public RepairTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, TransientRefusalsShareThreeRetriesPerRun) {
  for (int i = 0; i < 4; ++i) {
    const auto error = api_error("provider_unavailable", 503, Value::object(), GetParam().retry_after);
    client.seal_script.push_back([error] { error.raise(); });
  }
  const SealingRepairResult result = run();
  EXPECT_EQ(result.reason, RepairReason::RETRY_LIMIT);
  EXPECT_EQ(result.error_code, "provider_unavailable");
  EXPECT_EQ(result.retries_used, 3);
  EXPECT_EQ(sleeps(), GetParam().sleeps);
  double total = 0;
  for (double each : GetParam().sleeps) total += each;
  EXPECT_DOUBLE_EQ(result.slept_seconds, total);
  EXPECT_DOUBLE_EQ(result.elapsed_seconds, total);
}

INSTANTIATE_TEST_SUITE_P(Retries, RetryTest,
                         ::testing::Values(RetryCase{"NoRetryAfter", std::nullopt, {1.0, 2.0, 4.0}},
                                           RetryCase{"NegativeRetryAfter", -5.0, {1.0, 2.0, 4.0}},
                                           RetryCase{
                                               "NotFinite", std::numeric_limits<double>::infinity(), {1.0, 2.0, 4.0}},
                                           RetryCase{"HonouredRetryAfter", 9.0, {9.0, 9.0, 9.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairTest, ABudgetExhaustedMidRunIsSleptThroughWithTheRunsRetries) {
  list(objects(50), 50);
  list(objects(25, 25), 25);
  const auto refusal = api_error("rate_limited", 429, Value::object(), 12.5);
  client.batch_script.push_back([](auto batch) { return all(batch, "sealed"); });
  client.batch_script.push_back([refusal](auto) -> SealObjectsResponse { refusal.raise(); });
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, RepairStatus::COMPLETE);
  EXPECT_EQ(sleeps(), std::vector<double>{12.5});
  EXPECT_EQ(result.retries_used, 1);
}

struct StopCase {
  const char* name;
  api::ElvarinAPIError error;
  RepairStatus status;
  std::optional<RepairReason> reason;
  std::string code;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public RepairTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, EachRefusalOfABatchEndsInItsClosedStatus) {
  list(objects(3), 3);
  const auto error = GetParam().error;
  client.batch_script.push_back([error](auto) -> SealObjectsResponse { error.raise(); });
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, GetParam().status);
  EXPECT_EQ(result.reason, GetParam().reason);
  EXPECT_EQ(result.error_code, GetParam().code);
  EXPECT_EQ(result.passes_used, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(
        StopCase{"NotStarted", api_error("sealing_not_started", 409), RepairStatus::NOT_STARTED, std::nullopt,
                 "sealing_not_started"},
        StopCase{"OrganisationContent", api_error("conflict", 409, {{"conflict_reason", "sealed_v2_ready_refused"}}),
                 RepairStatus::ORGANISATION_CONTENT_BLOCKED, std::nullopt, "sealed_v2_ready_refused"},
        StopCase{"GateClosed", api_error("not_found", 404), RepairStatus::GATE_CLOSED, std::nullopt, "not_found"},
        StopCase{"Upgrade", api_error("conflict", 409, {{"conflict_reason", "client_upgrade_required"}}),
                 RepairStatus::UNRESOLVED, RepairReason::REQUEST_FAILED, "client_upgrade_required"},
        StopCase{"BareConflict", api_error("conflict", 409), RepairStatus::UNRESOLVED, RepairReason::REQUEST_FAILED,
                 "conflict"},
        StopCase{"AccountChanged", api_error("account_changed", 409), RepairStatus::UNRESOLVED,
                 RepairReason::REQUEST_FAILED, "account_changed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairTest, AnIncompleteBatchAnswerAsksForReEnumeration) {
  list(objects(3), 3);
  const auto error = incomplete(objects(3), 3);
  client.batch_script.push_back([error](auto) -> SealObjectsResponse { error.raise(); });
  EXPECT_EQ(run().reason, RepairReason::REENUMERATE);
}

TEST_F(RepairTest, ARejectedBatchNamesTheOneEntryOfAnUnsealableKind) {
  std::vector<SealingObject> batch = objects(24);
  batch.insert(batch.begin() + 7, {"attachment", "x1"});
  list(batch, 25);
  client.batch_script.push_back([](auto) -> SealObjectsResponse { api_error("invalid_request", 400).raise(); });
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, RepairStatus::INVALID_REQUEST);
  EXPECT_EQ(result.offending_entry, (SealingObject{"attachment", "x1"}));
  EXPECT_EQ(result.rejected_entries, batch);
}

struct ShapeCase {
  const char* name;
  ScriptedRepairClient::Batch batch;
};
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class ShapeTest : public RepairTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ShapeTest, AnAnswerOfTheWrongShapeIsAnInvalidResponse) {
  list(objects(3), 3);
  client.batch_script.push_back(GetParam().batch);
  const SealingRepairResult result = run();
  EXPECT_EQ(result.reason, RepairReason::INVALID_RESPONSE);
  EXPECT_TRUE(result.terminal_outcomes.empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest,
                         ::testing::Values(ShapeCase{"Unreadable",
                                                     [](auto) -> SealObjectsResponse {
                                                       throw core::ValueError("Invalid seal-objects response.");
                                                     }},
                                           ShapeCase{"OtherObject",
                                                     [](auto batch) {
                                                       auto response = all(batch, "unsealable");
                                                       response.results[1].id = "elsewhere";
                                                       return response;
                                                     }},
                                           ShapeCase{"UnknownOutcome",
                                                     [](auto batch) { return all(batch, "vanished"); }},
                                           ShapeCase{"TooManyResults",
                                                     [](auto batch) {
                                                       auto response = all(batch, "sealed");
                                                       response.results.push_back(response.results.front());
                                                       return response;
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepairTest, ABoundaryChangeAfterABatchDropsItsAnswer) {
  list(objects(3), 3);
  client.batch_script.push_back([this](auto batch) {
    boundary = 8;
    return all(batch, "unsealable");
  });
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, RepairStatus::ACCOUNT_CHANGED);
  EXPECT_EQ(result.passes_used, 0);
  EXPECT_TRUE(result.terminal_outcomes.empty());
}

TEST_F(RepairTest, NoStartingBoundaryIsAccountChangedBeforeAnyRequest) {
  boundary.reset();
  EXPECT_EQ(run().status, RepairStatus::ACCOUNT_CHANGED);
  EXPECT_EQ(client.seals, 0);
}

TEST_F(RepairTest, AnObjectSealedAndLaterReportedAlreadySealedCountsOnceEach) {
  list(objects(2), 2);
  client.batch_script.push_back([](auto batch) { return answer(batch, {"sealed", "conflict"}); });
  list(objects(2), 2);  // the server lists the sealed object again
  client.batch_script.push_back([](auto batch) { return answer(batch, {"conflict", "conflict"}); });
  client.batch_script.push_back([](auto batch) { return answer(batch, {"already_sealed", "sealed"}); });
  const SealingRepairResult result = run();
  EXPECT_EQ(result.status, RepairStatus::COMPLETE);
  EXPECT_EQ(result.terminal_outcomes, (std::vector<TerminalOutcomeCount>{{"already_sealed", std::nullopt, 1}}));
  EXPECT_EQ(passes.back().first, 2);
}

TEST_F(RepairTest, TenProductivePassesWithoutCompletionStopAtThePassLimit) {
  for (int i = 0; i < 11; ++i) list(objects(25, i * 25), 1000 - i * 25);
  const SealingRepairResult result = run();
  EXPECT_EQ(result.reason, RepairReason::PASS_LIMIT);
  EXPECT_EQ(result.passes_used, 10);
  EXPECT_EQ(client.batches.size(), 10u);
}

TEST_F(RepairTest, EnumerationOnlyPostsNoObject) {
  list(objects(4), 40);
  const SealingRepairResult result = run(true);
  EXPECT_EQ(result.reason, RepairReason::PASS_LIMIT);
  EXPECT_EQ(result.remaining_total, 40);
  EXPECT_EQ(result.remaining_enumerated, 4);
  EXPECT_EQ(result.remaining_gap(), 36);
  EXPECT_TRUE(client.batches.empty());
}

TEST_F(RepairTest, NetworkFailuresAndCancellationsPropagate) {
  client.seal_script.push_back([] { throw net::TransportError(net::TransportFailure::kConnect); });
  EXPECT_THROW(run(), net::TransportError);
  list(objects(3), 3);
  client.batch_script.push_back([](auto) -> SealObjectsResponse { api_error("internal", 500).raise(); });
  SealingRepairOptions options;
  options.credential_boundary = [] { return std::optional<std::uint64_t>(7); };
  options.sleep = [](api::Seconds) { throw core::RuntimeError("cancelled"); };
  EXPECT_THROW(SealingRepair(client, options).run(), core::RuntimeError);
}

}  // namespace
}  // namespace elvarin::sealing
