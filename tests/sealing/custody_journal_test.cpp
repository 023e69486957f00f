// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The custody journal read: the page decoder, the request, the refusal
// reasons, the time texts and the screen model over a scripted transport.
#include "sealing/custody_journal.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "core/copy/copy.h"
#include "net_port/transport_error.h"
#include "sealing/custody_journal_model.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;

constexpr const char* kAccount = "0190b5a8-7b1e-7c3d-9f00-000000000001";

Value event(std::string id, std::string occurred = "2026-03-04T05:06:07Z", std::string account = kAccount) {
  return Value{{"event_id", std::move(id)},
               {"account_id", std::move(account)},
               {"event_type", "custody.rotated"},
               {"custodian_class", "member_device"},
               {"custodian_id", "c-1"},
               {"generation", 3},
               {"occurred_at", std::move(occurred)},
               {"request_id", "r-1"},
               {"organization_id", nullptr}};
}

Value page_body(std::vector<Value> events, Value cursor = nullptr) {
  Value body{{"events", Value::array()}, {"next_cursor", std::move(cursor)}};
  for (Value& e : events) body["events"].push_back(std::move(e));
  return body;
}

CryptoEventPage page(std::vector<Value> events, Value cursor = nullptr) {
  return decode_page(page_body(std::move(events), std::move(cursor)));
}

std::exception_ptr api_error(int status, std::string code = "error", api::ProblemMembers members = {},
                             std::optional<std::string> detail = std::nullopt) {
  return std::make_exception_ptr(api::ElvarinAPIError(std::move(code), status, std::move(detail), std::move(members)));
}

class ScriptedTransport final : public CryptoEventsTransport {
 public:
  std::uint64_t credential_boundary() override { return boundary; }
  Value get(std::string_view path, const std::vector<std::pair<std::string, std::string>>& params) override {
    paths.emplace_back(path);
    sent.push_back(params);
    if (during) during();
    if (failure) std::rethrow_exception(failure);
    return answer;
  }
  std::uint64_t boundary = 7;
  Value answer = page_body({});
  std::exception_ptr failure;
  std::function<void()> during;
  std::vector<std::string> paths;
  std::vector<std::vector<std::pair<std::string, std::string>>> sent;
};

TEST(CryptoEventsClientTest, FetchSendsTheLimitAndTheCursorVerbatim) {
  auto transport = std::make_shared<ScriptedTransport>();
  CryptoEventsClient client(transport);
  transport->answer = page_body({event("e1")}, "opaque/+=");
  const CryptoEventPage first = client.fetch_page();
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(first.next_cursor, "opaque/+=");
  client.fetch_page(first.next_cursor);
  using Params = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(transport->paths, (std::vector<std::string>{"/v1/me/crypto-events", "/v1/me/crypto-events"}));
  EXPECT_EQ(transport->sent[0], (Params{{"limit", "50"}}));
  EXPECT_EQ(transport->sent[1], (Params{{"limit", "50"}, {"cursor", "opaque/+="}}));
}

TEST(CryptoEventsClientTest, APageArrivingAfterTheAccountChangedIsDropped) {
  auto transport = std::make_shared<ScriptedTransport>();
  transport->answer = page_body({event("e1")});
  transport->during = [&] { ++transport->boundary; };
  CryptoEventsClient client(transport);
  EXPECT_THROW(client.fetch_page(), CryptoEventsBoundaryChanged);
  const JournalOutcome outcome = run_journal_request(client, JournalRequest{1, std::nullopt, true});
  EXPECT_TRUE(outcome.lost_boundary);
  EXPECT_EQ(outcome.reason, JournalReason::SIGN_IN_NEEDED);
}

TEST(CryptoEventsDecodeTest, AValidPageDecodesEveryMember) {
  Value full = event("e1");
  full["event_type"] = "custody.paired";
  full["custodian_class"] = "enterprise_org";
  full["case_id"] = "case";
  full["package_id"] = "pkg";
  const CryptoEventPage decoded = page({full}, "next");
  ASSERT_EQ(decoded.events.size(), 1u);
  const CryptoEvent& e = decoded.events[0];
  EXPECT_EQ(e.event_type, EventType::PAIRED);
  EXPECT_EQ(e.custodian_class, CustodianClass::ENTERPRISE_ORG);
  EXPECT_EQ(e.generation, 3);
  EXPECT_EQ(e.organization_id, std::nullopt);
  EXPECT_EQ(e.case_id, "case");
  EXPECT_EQ(e.package_id, "pkg");
  EXPECT_EQ(decode_page(Value{{"events", Value::array()}}).next_cursor, std::nullopt);
}

TEST(CryptoEventsDecodeTest, UnknownWireValuesDecodeAsUnrecognised) {
  for (const Value& odd : {Value("custody.other"), Value(5), Value(nullptr)}) {
    Value e = event("e1");
    e["event_type"] = odd;
    e["custodian_class"] = odd;
    const CryptoEvent decoded = page({e}).events[0];
    EXPECT_EQ(decoded.event_type, EventType::UNRECOGNISED);
    EXPECT_EQ(decoded.custodian_class, CustodianClass::UNRECOGNISED);
  }
  Value missing = event("e1");
  missing.erase("event_type");
  EXPECT_EQ(page({missing}).events[0].event_type, EventType::UNRECOGNISED);
}

TEST(CryptoEventsDecodeTest, AnyBreachRefusesTheWholePage) {
  std::vector<std::pair<const char*, Value>> bodies;
  bodies.emplace_back("array", Value::array());
  bodies.emplace_back("no events", Value{{"next_cursor", nullptr}});
  bodies.emplace_back("events not array", Value{{"events", Value::object()}});
  bodies.emplace_back("cursor number", page_body({}, 5));
  bodies.emplace_back("entry not object", Value{{"events", Value::array({1})}});
  for (const char* name : {"event_id", "account_id", "custodian_id", "generation", "occurred_at", "request_id"}) {
    Value e = event("e1");
    e.erase(name);
    bodies.emplace_back(name, page_body({e}));
  }
  for (const Value& generation : {Value(true), Value(1.5), Value("3")}) {
    Value e = event("e1");
    e["generation"] = generation;
    bodies.emplace_back("generation", page_body({e}));
  }
  Value org = event("e1");
  org["organization_id"] = 1;
  bodies.emplace_back("organization number", page_body({org}));
  std::vector<Value> many(MAX_EVENT_PAGE + 1, event("e1"));
  bodies.emplace_back("too many", page_body(many));
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    EXPECT_THROW(decode_page(body), CryptoEventDecodeError);
  }
  EXPECT_EQ(decode_page(page_body(std::vector<Value>(MAX_EVENT_PAGE, event("e1")))).events.size(), MAX_EVENT_PAGE);
}

TEST(CryptoEventsReasonTest, EveryFailureNamesOneReason) {
  api::ProblemMembers titled;
  titled.title = "Not ready";
  api::ProblemMembers extended;
  extended.extensions = Value{{"hint", 1}};
  struct Case {
    const char* name;
    std::exception_ptr error;
    JournalReason reason;
  };
  const std::vector<Case> cases = {
      {"boundary", std::make_exception_ptr(CryptoEventsBoundaryChanged()), JournalReason::SIGN_IN_NEEDED},
      {"401", api_error(401), JournalReason::SIGN_IN_NEEDED},
      {"403", api_error(403), JournalReason::NOT_AVAILABLE},
      {"404 bare", api_error(404), JournalReason::OFFLINE},
      {"404 titled", api_error(404, "error", titled), JournalReason::NOT_AVAILABLE_YET},
      {"404 detail", api_error(404, "error", {}, "later"), JournalReason::NOT_AVAILABLE_YET},
      {"404 extensions", api_error(404, "error", extended), JournalReason::NOT_AVAILABLE_YET},
      {"503 code", api_error(503, "custody_journal_unavailable"), JournalReason::NOT_AVAILABLE_YET},
      {"404 recovery code", api_error(404, "recovery_copy_unavailable"), JournalReason::NOT_AVAILABLE_YET},
      {"503 bare", api_error(503), JournalReason::OFFLINE},
      {"422", api_error(422), JournalReason::CURSOR_REJECTED},
      {"429", api_error(429), JournalReason::RATE_LIMITED},
      {"500", api_error(500), JournalReason::SERVER_TROUBLE},
      {"599", api_error(599), JournalReason::SERVER_TROUBLE},
      {"409", api_error(409, "content_sealed"), JournalReason::RESPONSE_UNREADABLE},
      {"426", api_error(426, "upgrade_required"), JournalReason::RESPONSE_UNREADABLE},
      {"connection", std::make_exception_ptr(api::ConnectionError("down")), JournalReason::OFFLINE},
      {"transport", std::make_exception_ptr(net::TransportError(net::TransportFailure::kTimeout)),
       JournalReason::OFFLINE},
      {"decode", std::make_exception_ptr(CryptoEventDecodeError()), JournalReason::RESPONSE_UNREADABLE},
      {"other", std::make_exception_ptr(std::runtime_error("x")), JournalReason::RESPONSE_UNREADABLE},
      {"none", nullptr, JournalReason::RESPONSE_UNREADABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reason_for_error(c.error), c.reason);
    EXPECT_TRUE(core::SEALED_COPY.contains(reason_copy_key(c.reason)));
  }
  api::ProblemMembers waiting;
  waiting.retry_after = api::Seconds(12);
  EXPECT_EQ(retry_after_for_error(api_error(429, "rate_limited", waiting)), 12.0);
  EXPECT_EQ(retry_after_for_error(api_error(429)), std::nullopt);
  EXPECT_EQ(retry_after_for_error(std::make_exception_ptr(api::ConnectionError("down"))), std::nullopt);
}

TEST(CryptoEventsTimeTest, OnlyTheExactUtcFormOfARealInstantParses) {
  const std::optional<UtcInstant> parsed = parse_occurred_at("2024-02-29T23:59:59Z");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(format_occurred_at(*parsed), "2024-02-29 23:59 UTC");
  EXPECT_EQ(format_occurred_at(*parse_occurred_at("0007-01-02T03:04:05Z")), "0007-01-02 03:04 UTC");
  for (const char* text :
       {"2026-02-30T00:00:00Z", "2025-02-29T00:00:00Z", "2026-01-01T00:00:00+00:00", "2026-01-01T24:00:00Z",
        "2026-01-01T00:60:00Z", "2026-01-01T00:00:60Z", "2026-01-01 00:00:00Z", "2026-01-01T00:00:00z",
        "2026-01-01T00:00:00.5Z", "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "+026-01-01T00:00:00Z", "",
        "2026-01-01T00:00:0Z"}) {
    EXPECT_EQ(parse_occurred_at(text), std::nullopt) << text;
  }
}

TEST(CustodyJournalCopyTest, EveryKeyIsInTheSharedTable) {
  for (int i = 0; i <= static_cast<int>(EventType::UNRECOGNISED); ++i) {
    EXPECT_TRUE(core::SEALED_COPY.contains(event_copy_key(static_cast<EventType>(i))));
  }
  for (int i = 0; i <= static_cast<int>(CustodianClass::UNRECOGNISED); ++i) {
    EXPECT_TRUE(core::SEALED_COPY.contains(custodian_copy_key(static_cast<CustodianClass>(i))));
  }
  for (const std::string_view key :
       {SCREEN_TITLE_COPY_KEY, NAVIGATION_LABEL_COPY_KEY, READ_ONLY_COPY_KEY, LOADING_COPY_KEY, EMPTY_TITLE_COPY_KEY,
        EMPTY_BODY_COPY_KEY, PAGE_BOUND_COPY_KEY, GENERATION_LABEL_COPY_KEY, SHOW_MORE_COPY_KEY}) {
    EXPECT_TRUE(core::SEALED_COPY.contains(key)) << key;
  }
  EXPECT_EQ(core::copy_for(event_copy_key(EventType::PAIRED)), "A new device received your account key");
}

// The screen model, with a clock the test moves.
class CustodyJournalModelTest : public ::testing::Test {
 protected:
  JournalRequest start() {
    const JournalLoad load = model.load();
    EXPECT_TRUE(std::holds_alternative<JournalRequest>(load));
    return std::get<JournalRequest>(load);
  }

  double now = 1000.0;
  CustodyJournalModel model{[this] { return now; }};
};

TEST_F(CustodyJournalModelTest, AnEmptyFirstPageIsEmptyAndOneWithACursorOffersMore) {
  EXPECT_EQ(model.state(), JournalState::loading());
  EXPECT_EQ(model.generation(), 0);
  JournalRequest request = start();
  EXPECT_EQ(request, (JournalRequest{1, std::nullopt, true}));
  EXPECT_TRUE(model.is_loading());
  model.apply(request, JournalOutcome::loaded(page({})));
  EXPECT_EQ(model.state(), JournalState::empty());
  EXPECT_EQ(state_copy_key(model.state()), "journal.empty.body");

  request = start();
  model.apply(request, JournalOutcome::loaded(page({}, "c1")));
  EXPECT_EQ(model.state(), JournalState::loaded());
  EXPECT_EQ(state_copy_key(model.state()), std::nullopt);
  EXPECT_TRUE(model.rows().empty());
  EXPECT_TRUE(model.can_load_more());
  EXPECT_EQ(model.load_more(), (JournalRequest{2, "c1", false}));
  EXPECT_EQ(model.load_more(), std::nullopt);  // one in flight
}

TEST_F(CustodyJournalModelTest, RowsHoldCopyKeysTimeAndGenerationAndRepeatsShowOnce) {
  const JournalRequest first = start();
  model.apply(first, JournalOutcome::loaded(page({event("e1"), event("e2", "2026-03-04T05:07:59Z")}, "c1")));
  const JournalRequest more = *model.load_more();
  model.apply(more, JournalOutcome::loaded(page({event("e2"), event("e3")})));
  const std::vector<JournalRow> rows = model.rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            (JournalRow{"journal.event.rotated", "journal.custodian.member_device", "2026-03-04 05:06 UTC", 3, 1}));
  EXPECT_EQ(rows[1].timestamp, "2026-03-04 05:07 UTC");
  EXPECT_EQ(rows[2].ordinal, 3);
  EXPECT_FALSE(model.can_load_more());
  EXPECT_EQ(model.pages_loaded(), 2);

  // The ordinals keep rising across a refresh.
  const JournalRequest again = std::get<JournalRequest>(model.refresh());
  model.apply(again, JournalOutcome::loaded(page({event("e1")})));
  ASSERT_EQ(model.rows().size(), 1u);
  EXPECT_EQ(model.rows()[0].ordinal, 4);
}

TEST_F(CustodyJournalModelTest, APageBreakingTheScreensRulesIsRefusedWhole) {
  struct Case {
    const char* name;
    std::vector<Value> events;
  };
  const std::vector<Case> cases = {
      {"two accounts", {event("e1"), event("e2", "2026-03-04T05:06:07Z", "0190b5a8-7b1e-7c3d-9f00-000000000002")}},
      {"impossible date", {event("e1", "2026-02-30T05:06:07Z")}},
      {"zone offset", {event("e1", "2026-03-04T05:06:07+00:00")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JournalRequest request = start();
    model.apply(request, JournalOutcome::loaded(page(c.events)));
    EXPECT_EQ(model.state(), JournalState::unavailable(JournalReason::RESPONSE_UNREADABLE));
    EXPECT_TRUE(model.rows().empty());
  }
  // A later page of another account than the screen has seen.
  const JournalRequest request = start();
  model.apply(request, JournalOutcome::loaded(page({event("e1")}, "c1")));
  model.apply(
      *model.load_more(),
      JournalOutcome::loaded(page({event("e9", "2026-03-04T05:06:07Z", "0190b5a8-7b1e-7c3d-9f00-000000000002")})));
  EXPECT_EQ(model.rows().size(), 1u);
  EXPECT_EQ(model.trailing_notice(), "journal.reason.response_unreadable");
  EXPECT_FALSE(model.can_load_more());
}

TEST_F(CustodyJournalModelTest, ARejectedCursorReadsUnreadableFirstAndKeepsRowsLater) {
  JournalRequest request = start();
  model.apply(request, JournalOutcome::refused(JournalReason::CURSOR_REJECTED));
  EXPECT_EQ(model.state(), JournalState::unavailable(JournalReason::RESPONSE_UNREADABLE));

  request = start();
  model.apply(request, JournalOutcome::loaded(page({event("e1")}, "c1")));
  model.apply(*model.load_more(), JournalOutcome::refused(JournalReason::CURSOR_REJECTED));
  EXPECT_EQ(model.state(), JournalState::loaded());
  EXPECT_EQ(model.rows().size(), 1u);
  EXPECT_EQ(model.trailing_notice(), "journal.reason.cursor_rejected");
  EXPECT_FALSE(model.can_load_more());
}

TEST_F(CustodyJournalModelTest, ARateLimitGatesLoadsForAtMostSixtySeconds) {
  JournalRequest request = start();
  model.apply(request, JournalOutcome::refused(JournalReason::RATE_LIMITED, 120.0));
  EXPECT_EQ(model.state(), JournalState::unavailable(JournalReason::RATE_LIMITED));
  now += 10;
  const JournalLoad gated = model.load();
  ASSERT_TRUE(std::holds_alternative<JournalGated>(gated));
  EXPECT_DOUBLE_EQ(std::get<JournalGated>(gated).remaining_seconds, 50.0);
  EXPECT_EQ(model.generation(), 1);  // nothing changed
  now += 50;
  request = start();
  EXPECT_EQ(request.generation, 2);

  // A later-page limit keeps the cursor, so show-more returns after the gate.
  model.apply(request, JournalOutcome::loaded(page({event("e1")}, "c1")));
  model.apply(*model.load_more(), JournalOutcome::refused(JournalReason::RATE_LIMITED, 5.0));
  EXPECT_EQ(model.trailing_notice(), "journal.reason.rate_limited");
  EXPECT_FALSE(model.can_load_more());
  now += 5;
  EXPECT_TRUE(model.can_load_more());
  EXPECT_EQ(model.load_more()->cursor, "c1");

  // Without a Retry-After nothing is gated.
  CustodyJournalModel other([this] { return now; });
  const JournalRequest first = std::get<JournalRequest>(other.load());
  other.apply(first, JournalOutcome::refused(JournalReason::RATE_LIMITED));
  EXPECT_TRUE(std::holds_alternative<JournalRequest>(other.load()));
}

TEST_F(CustodyJournalModelTest, TheTwentiethPageSetsTheBound) {
  JournalRequest request = start();
  for (int i = 0; i < PAGE_BOUND; ++i) {
    model.apply(request, JournalOutcome::loaded(page({event("e" + std::to_string(i))}, "more")));
    if (i + 1 < PAGE_BOUND) request = *model.load_more();
  }
  EXPECT_EQ(model.pages_loaded(), PAGE_BOUND);
  EXPECT_EQ(model.trailing_notice(), "journal.page_bound");
  EXPECT_FALSE(model.can_load_more());
  EXPECT_EQ(model.load_more(), std::nullopt);
  EXPECT_EQ(model.rows().size(), static_cast<std::size_t>(PAGE_BOUND));
}

TEST_F(CustodyJournalModelTest, StaleResultsAndLostBoundariesNeverApplyAPage) {
  const JournalRequest old = start();
  const JournalRequest current = std::get<JournalRequest>(model.refresh());
  model.apply(old, JournalOutcome::loaded(page({event("e1")})));
  EXPECT_EQ(model.state(), JournalState::loading());
  model.apply(current, JournalOutcome::boundary_lost());
  EXPECT_EQ(model.state(), JournalState::unavailable(JournalReason::SIGN_IN_NEEDED));
  EXPECT_EQ(model.generation(), current.generation + 1);
  model.apply(current, JournalOutcome::loaded(page({event("e1")})));  // now stale
  EXPECT_TRUE(model.rows().empty());

  const JournalRequest request = start();
  EXPECT_THROW(model.apply(request, JournalOutcome{}), core::ValueError);
  EXPECT_THROW(state_copy_key(JournalState{JournalStateKind::UNAVAILABLE, std::nullopt}), core::ValueError);
  // A sign-in refusal on a later page drops the rows.
  model.apply(request, JournalOutcome::loaded(page({event("e1")}, "c1")));
  model.apply(*model.load_more(), JournalOutcome::refused(JournalReason::SIGN_IN_NEEDED));
  EXPECT_EQ(model.state(), JournalState::unavailable(JournalReason::SIGN_IN_NEEDED));
  EXPECT_TRUE(model.rows().empty());
}

}  // namespace
}  // namespace elvarin::sealing
