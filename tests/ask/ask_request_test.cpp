// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ask/ask_refusal.h"
#include "core/error.h"
#include "support/raised.h"

namespace elvarin::ask {
namespace {

using core::json::Value;

EvidenceItem item(std::string citation, std::string meeting_id, std::string text,
                  std::optional<std::string> speaker = std::nullopt) {
  EvidenceItem out;
  out.citation_id = std::move(citation);
  out.meeting_id = std::move(meeting_id);
  out.chunk_id = "t0";
  out.kind = "transcript";
  out.text = std::move(text);
  out.meeting_title = "Meeting 1";
  out.started_at = "2024-06-11T09:00:00Z";
  out.speaker = std::move(speaker);
  out.start = out.speaker ? std::optional(1.5) : std::nullopt;
  out.offered_revision = 2;
  return out;
}

AskEvidence evidence_of(std::vector<EvidenceItem> items) {
  AskEvidence evidence;
  for (const EvidenceItem& i : items) {
    evidence.meeting_titles.try_emplace(i.meeting_id, i.meeting_title);
    evidence.offered_revisions.try_emplace(i.meeting_id, i.offered_revision);
  }
  evidence.items = std::move(items);
  return evidence;
}

std::optional<AskEvidenceRefusal> refusal_of(const std::function<void()>& call) {
  return test_support::raised<AskEvidenceRefusal>(call);
}

TEST(AskRequestTest, BuildsTheBodyInItsKeyOrder) {
  const AskEvidence evidence = evidence_of({item("E1", "m1", "Caf\u00E9 budget", "Speaker 1")});
  const AskHistory history = {Value{{"role", "user"}, {"content", "Earlier?"}, {"id", 7}},
                              Value{{"role", "assistant"}, {"content", "Yes."}}};
  const Value body = build_ask_request("Why?", evidence, "meeting", std::string("m1"), history);
  EXPECT_EQ(encode_request_body(body),
            "{\"question\":\"Why?\",\"scope\":\"meeting\",\"meeting_id\":\"m1\",\"history\":[{\"role\":\"user\","
            "\"content\":\"Earlier?\"},{\"role\":\"assistant\",\"content\":\"Yes.\"}],\"evidence\":[{\"citation_id\":"
            "\"E1\",\"meeting_id\":\"m1\",\"chunk_id\":\"t0\",\"kind\":\"transcript\",\"text\":\"Caf\u00E9 budget\","
            "\"speaker\":\"Speaker 1\",\"start\":1.5,\"meeting_title\":\"Meeting 1\",\"started_at\":"
            "\"2024-06-11T09:00:00Z\"}]}");
  const Value all = build_ask_request("Why?", evidence_of({item("E1", "m1", "x")}), "all", std::nullopt);
  EXPECT_TRUE(all.at("meeting_id").is_null());
  EXPECT_TRUE(all.at("evidence").at(0).at("speaker").is_null());
  EXPECT_TRUE(all.at("evidence").at(0).at("start").is_null());
  EXPECT_EQ(all.at("history"), Value::array());
}

TEST(AskRequestTest, RefusesAQuestionPastItsBound) {
  const AskEvidence evidence = evidence_of({item("E1", "m1", "x")});
  EXPECT_NO_THROW(build_ask_request(std::string(2000, 'q'), evidence, "all", std::nullopt));
  const auto refusal = refusal_of([&] { build_ask_request(std::string(2001, 'q'), evidence, "all", std::nullopt); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), RefusalReason::QUESTION_BOUND);
  EXPECT_EQ(refusal->limit(), 2000);
  EXPECT_EQ(refusal->actual(), 2001);
  EXPECT_EQ(refusal->overshoot(), 1);
  EXPECT_EQ(refusal->message(), "question_bound: 2001 of at most 2000");
  EXPECT_EQ(refusal_of([&] { build_ask_request(" \u3000", evidence, "all", std::nullopt); })->reason(),
            RefusalReason::QUESTION_EMPTY);
  EXPECT_TRUE(
      test_support::raised<core::ValueError>([&] { build_ask_request("q", AskEvidence{}, "all", std::nullopt); }));
  EXPECT_TRUE(
      test_support::raised<core::ValueError>([&] { build_ask_request("q", evidence, "meeting", std::nullopt); }));
}

struct HistoryCase {
  const char* name;
  Value last_turn;
  std::optional<RefusalReason> reason;
  friend void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }
};

class AskHistoryTest : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(AskHistoryTest, ChecksOnlyTheLastEightTurns) {
  // A ninth-from-last turn that would be refused is never examined.
  AskHistory history = {Value{{"role", "system"}, {"content", ""}}};
  for (int i = 0; i < 7; ++i) history.push_back(Value{{"role", "user"}, {"content", "ok"}});
  history.push_back(GetParam().last_turn);
  const AskEvidence evidence = evidence_of({item("E1", "m1", "x")});
  if (!GetParam().reason) {
    EXPECT_EQ(build_ask_request("q", evidence, "all", std::nullopt, history).at("history").size(), 8u);
    return;
  }
  const auto refusal = refusal_of([&] { build_ask_request("q", evidence, "all", std::nullopt, history); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), *GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, AskHistoryTest,
    ::testing::Values(
        HistoryCase{"longest", Value{{"role", "assistant"}, {"content", std::string(4000, 'a')}}, std::nullopt},
        HistoryCase{"too_long", Value{{"role", "user"}, {"content", std::string(4001, 'a')}},
                    RefusalReason::HISTORY_TURN_BOUND},
        HistoryCase{"blank", Value{{"role", "user"}, {"content", "  "}}, RefusalReason::HISTORY_TURN_EMPTY},
        HistoryCase{"not_text", Value{{"role", "user"}, {"content", 5}}, RefusalReason::HISTORY_TURN_EMPTY},
        HistoryCase{"other_role", Value{{"role", "system"}, {"content", "x"}}, RefusalReason::HISTORY_TURN_ROLE},
        HistoryCase{"no_object", Value("x"), RefusalReason::HISTORY_TURN_ROLE}),
    [](const ::testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

TEST(AskRequestTest, BoundsTheEncodedBodyInUtf8Bytes) {
  const std::size_t base =
      encode_request_body(build_ask_request("q", evidence_of({item("E1", "m1", "")}), "all", std::nullopt)).size();
  // Two bytes a character on the wire, never a six-byte escape.
  std::string text;
  for (std::size_t i = 0; i < (ASK_REQUEST_BODY_LIMIT - base) / 2; ++i) text += "\u00E9";
  if ((ASK_REQUEST_BODY_LIMIT - base) % 2) text += "x";
  const AskEvidence exact = evidence_of({item("E1", "m1", text)});
  const Value body = build_ask_request("q", exact, "all", std::nullopt);
  EXPECT_EQ(encode_request_body(body).size(), ASK_REQUEST_BODY_LIMIT);
  const auto refusal =
      refusal_of([&] { build_ask_request("q", evidence_of({item("E1", "m1", text + "x")}), "all", std::nullopt); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), RefusalReason::BODY_BOUND);
  EXPECT_EQ(refusal->actual(), static_cast<std::int64_t>(ASK_REQUEST_BODY_LIMIT) + 1);
}

TEST(AskRequestTest, RefusesEvidenceCutFromAnotherRevision) {
  const AskEvidence evidence = evidence_of({item("E1", "M1", "x")});
  EXPECT_NO_THROW(build_ask_request("q", evidence, "all", std::nullopt, std::nullopt, RevisionMap{{"m1", 2}}));
  for (const RevisionMap& current : std::vector<RevisionMap>{{{"m1", 3}}, {{"m1", std::nullopt}}, {}}) {
    const auto refusal =
        refusal_of([&] { build_ask_request("q", evidence, "all", std::nullopt, std::nullopt, current); });
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->reason(), RefusalReason::REVISION_CHANGED);
    EXPECT_FALSE(refusal->presend_recheck());
  }
}

api::RemoteAskCitation cited(std::string id, std::string meeting_id,
                             std::optional<std::string> speaker = std::nullopt) {
  api::RemoteAskCitation c;
  c.citation_id = std::move(id);
  c.meeting_id = std::move(meeting_id);
  c.meeting_title = "Server title";
  c.kind = "transcript";
  c.excerpt = "excerpt";
  c.speaker = std::move(speaker);
  return c;
}

TEST(AskCitationTest, MapsCitationsBackToLocalMeetingsAndNames) {
  AskEvidence evidence = evidence_of({item("E1", "m1", "a", "Speaker 1"), item("E2", "m2", "b")});
  evidence.meeting_titles = {{"m1", "Meeting 1"}, {"m2", "Meeting 2"}};
  evidence.local_speakers = {{{"m1", "Speaker 1"}, "Dana"}};
  api::RemoteAskResponse response;
  response.citations = {cited("E1", "someone-else", "Speaker 1"), cited("E2", "m2", "Speaker 9"),
                        cited("E2", "m2", "")};
  std::vector<AskCitation> mapped = map_citations(response, evidence);
  ASSERT_EQ(mapped.size(), 3u);
  EXPECT_EQ(mapped[0].meeting_id, "m1");
  EXPECT_EQ(mapped[0].meeting_label, "Meeting 1");
  EXPECT_EQ(mapped[0].speaker, "Dana");
  EXPECT_EQ(mapped[1].meeting_label, "Meeting 2");
  EXPECT_EQ(mapped[1].speaker, "Speaker 9");
  EXPECT_EQ(mapped[2].speaker, "");
  evidence.local_titles = {{"m2", "Budget"}};
  EXPECT_EQ(map_citations(response, evidence)[1].meeting_label, "Budget");

  response.citations.push_back(cited("E99", "m1"));
  const auto refusal = refusal_of([&] { map_citations(response, evidence); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), RefusalReason::UNSUBMITTED_CITATION);
  EXPECT_EQ(refusal->overshoot(), std::nullopt);
}

}  // namespace
}  // namespace elvarin::ask
