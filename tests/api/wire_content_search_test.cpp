// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/wire/content/search_records.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

// Runs the decoders for search hits, search pages, ask citations and ask responses against JSON
// texts. The constants build on each other: a hit goes into page texts, and a citation goes into
// the ask response. Variants made with with_member are paired with the expected message, or with
// nullptr when they must decode. The plain tests then check which values the records take when
// optional members are missing.
const std::string kHit = R"({"meeting_id":"m1","meeting_title":"Weekly","started_at":"2026-01-01T09:00:00Z",
  "kind":"transcript","snippet":"the budget","speaker":"Dana","start":12.5})";

class SearchHitTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SearchHitTest, Decodes) { check_wire_case<RemoteMeetingSearchHit>(GetParam()); }
// Missing, null and empty are three different inputs here. A meeting_title may be missing or empty
// but not null, and a snippet may be empty but not missing. The start may be missing or null. When
// present it has two separate failures: the string "12" is not a number, and -1 is a number
// outside the range.
INSTANTIATE_TEST_SUITE_P(
    Answers, SearchHitTest,
    ::testing::Values(WireCase{kHit, nullptr},
                      WireCase{with_member(kHit, "kind", R"("summary")"), "Search result has an invalid match kind."},
                      WireCase{with_member(kHit, "kind", nullptr), "Search result has an invalid match kind."},
                      WireCase{with_member(kHit, "meeting_id", R"("")"), "meeting_id must be a non-empty string."},
                      WireCase{with_member(kHit, "meeting_title", "null"), "Search result text must be a string."},
                      WireCase{with_member(kHit, "meeting_title", R"("")"), nullptr},
                      WireCase{with_member(kHit, "started_at", nullptr), "started_at must be a non-empty string."},
                      WireCase{with_member(kHit, "snippet", nullptr), "Search result text must be a string."},
                      WireCase{with_member(kHit, "snippet", "1"), "Search result text must be a string."},
                      WireCase{with_member(kHit, "snippet", R"("")"), nullptr},
                      WireCase{with_member(kHit, "speaker", "1"), "Nullable response field must be a string or null."},
                      WireCase{with_member(kHit, "start", "null"), nullptr},
                      WireCase{with_member(kHit, "start", nullptr), nullptr},
                      WireCase{with_member(kHit, "start", R"("12")"), "search.start must be a number."},
                      WireCase{with_member(kHit, "start", "-1"), "search.start is outside its supported range."},
                      // The kind is checked first.
                      WireCase{with_member(with_member(kHit, "meeting_id", nullptr), "kind", "1"),
                               "Search result has an invalid match kind."}));

// Only a missing title gets the placeholder text. An empty title is accepted by the cases above,
// and null is an error.
TEST(SearchHitTest, MissingTitleIsUntitled) {
  const auto hit = RemoteMeetingSearchHit::from_dict(Value::parse(with_member(kHit, "meeting_title", nullptr)));
  EXPECT_EQ(hit.meeting_title, "Untitled meeting");
  EXPECT_EQ(hit.start, 12.5);
  // The calls are nested because with_member changes one member at a time: the inner call removes
  // start and the outer one removes speaker.
  const auto bare = RemoteMeetingSearchHit::from_dict(
      Value::parse(with_member(with_member(kHit, "start", nullptr), "speaker", nullptr)));
  // An absent start must stay empty and not become 0, which would look like a match at the very
  // beginning.
  EXPECT_FALSE(bare.start);
  EXPECT_FALSE(bare.speaker);
}

class SearchPageTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SearchPageTest, Decodes) { check_wire_case<RemoteMeetingSearchPage>(GetParam()); }
// A page needs only its query. Leaving out hits is fine, but null is not a list and fails. For
// next_offset, null and absence are both accepted, while -1 and the string "20" give the integer
// message. A valid hit followed by one with an unknown kind fails the whole page.
INSTANTIATE_TEST_SUITE_P(
    Answers, SearchPageTest,
    ::testing::Values(
        WireCase{R"({"query":"budget"})", nullptr}, WireCase{R"({"query":""})", "query must be a non-empty string."},
        WireCase{R"({"query":"q","hits":null})", "hits must be a list."},
        WireCase{R"({"query":"q","hits":["h"]})", "search hit must be an object."},
        WireCase{R"({"query":"q","hits":[)" + kHit + "," + with_member(kHit, "kind", R"("x")") + "]}",
                 "Search result has an invalid match kind."},
        WireCase{R"({"query":"q","next_offset":null})", nullptr},
        WireCase{R"({"query":"q","next_offset":-1})", "Integer response field is outside its supported range."},
        WireCase{R"({"query":"q","next_offset":"20"})", "Integer response field is outside its supported range."}));

TEST(SearchPageTest, HitsAndOffset) {
  const auto page = RemoteMeetingSearchPage::from_dict(
      Value::parse(R"({"query":"budget","hits":[)" + kHit + R"(],"next_offset":20})"));
  // Stops the test before the index below if the hit was lost.
  ASSERT_EQ(page.hits.size(), 1u);
  EXPECT_EQ(page.hits[0].snippet, "the budget");
  EXPECT_EQ(page.next_offset, 20);
  // A page without next_offset leaves the field empty, so it stays distinct from an offset of 0.
  EXPECT_FALSE(RemoteMeetingSearchPage::from_dict(Value::parse(R"({"query":"q"})")).next_offset);
}

// Has speaker and start as explicit nulls, where kHit has real values, so decoding it covers the
// null side of both members. kAsk embeds this text and must therefore come after it.
const std::string kCitation = R"({"citation_id":"c1","meeting_id":"m1","meeting_title":"Weekly",
  "started_at":"2026-01-01T09:00:00Z","kind":"notes","excerpt":"Ship Friday","speaker":null,"start":null})";

class AskCitationTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(AskCitationTest, Decodes) { check_wire_case<RemoteAskCitation>(GetParam()); }
// Follows rules much like those for hits but with its own wording, such as citation.start instead
// of search.start, so a message tells which record failed. The start must be a JSON number, so
// true is refused and not read as 1.
INSTANTIATE_TEST_SUITE_P(
    Answers, AskCitationTest,
    ::testing::Values(WireCase{kCitation, nullptr},
                      WireCase{with_member(kCitation, "citation_id", nullptr),
                               "citation_id must be a non-empty string."},
                      WireCase{with_member(kCitation, "kind", R"("audio")"), "Ask citation has an invalid match kind."},
                      WireCase{with_member(kCitation, "excerpt", nullptr), "Ask citation text must be a string."},
                      WireCase{with_member(kCitation, "meeting_title", "false"), "Ask citation text must be a string."},
                      WireCase{with_member(kCitation, "start", "true"), "citation.start must be a number."},
                      // The search hit's text member means nothing here.
                      WireCase{with_member(with_member(kCitation, "excerpt", nullptr), "snippet", R"("s")"),
                               "Ask citation text must be a string."}));

// The citation is inserted as raw JSON inside the brackets, which makes citations a list of one
// object.
const std::string kAsk = R"({"answer":"Friday.","citations":[)" + kCitation +
                         R"(],"insufficient_evidence":false,"follow_up_questions":["Who owns it?"],"model":"m-1"})";

class AskResponseTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(AskResponseTest, Decodes) { check_wire_case<RemoteAskResponse>(GetParam()); }
// The answer must be present but may be empty. Citations may be left out, yet a value of another
// type fails, and an entry that is not an object has its own message. insufficient_evidence has no
// default, so its absence is an error. A complete usage object passes, and "free" fails because
// usage must be an object or null.
INSTANTIATE_TEST_SUITE_P(
    Answers, AskResponseTest,
    ::testing::Values(
        WireCase{kAsk, nullptr}, WireCase{"[]", "ask response must be an object."},
        WireCase{with_member(kAsk, "answer", nullptr), "Ask answer must be a string."},
        WireCase{with_member(kAsk, "answer", "null"), "Ask answer must be a string."},
        WireCase{with_member(kAsk, "answer", R"("")"), nullptr},
        WireCase{with_member(kAsk, "citations", nullptr), nullptr},
        WireCase{with_member(kAsk, "citations", "{}"), "citations must be a list."},
        WireCase{with_member(kAsk, "citations", "[1]"), "citation must be an object."},
        WireCase{with_member(kAsk, "insufficient_evidence", nullptr), "insufficient_evidence must be a boolean."},
        WireCase{with_member(kAsk, "follow_up_questions", "null"), "follow_up_questions must be a list."},
        WireCase{with_member(kAsk, "follow_up_questions", "[1]"), "follow_up_questions entries must be strings."},
        WireCase{with_member(kAsk, "model", "1"), "Nullable response field must be a string or null."},
        WireCase{with_member(kAsk, "usage", "null"), nullptr},
        WireCase{with_member(kAsk, "usage", R"({"input_tokens":1,"output_tokens":2,"total_tokens":3})"), nullptr},
        WireCase{with_member(kAsk, "usage", R"("free")"), "Ask usage must be an object or null."},
        // The usage kind is checked before the citations are decoded.
        WireCase{with_member(with_member(kAsk, "citations", "[1]"), "usage", "[]"),
                 "Ask usage must be an object or null."}));

TEST(AskResponseTest, DefaultsWhenListsAreMissing) {
  // The smallest text that decodes: only answer and insufficient_evidence are given. The checks
  // below show the defaults for the rest, which are empty lists and unset model and usage.
  const auto ask = RemoteAskResponse::from_dict(Value::parse(R"({"answer":"","insufficient_evidence":true})"));
  EXPECT_TRUE(ask.insufficient_evidence);
  EXPECT_TRUE(ask.citations.empty());
  EXPECT_TRUE(ask.follow_up_questions.empty());
  EXPECT_FALSE(ask.model);
  EXPECT_FALSE(ask.usage);

  const auto full = RemoteAskResponse::from_dict(Value::parse(kAsk));
  ASSERT_EQ(full.citations.size(), 1u);
  EXPECT_EQ(full.citations[0].excerpt, "Ship Friday");
  // The explicit null in kCitation ends up as an unset start, the same result that a hit without
  // the member gives.
  EXPECT_FALSE(full.citations[0].start);
  // Needs no extra parentheses around the vector, because a single element leaves no comma for the
  // macro to split on.
  EXPECT_EQ(full.follow_up_questions, std::vector<std::string>{"Who owns it?"});
}

}  // namespace
}  // namespace elvarin::api
