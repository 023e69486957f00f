// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/wire/content/search_records.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

struct Case {
  std::string json;
  const char* message;  // nullptr: must decode
};

// The base object with one member replaced (or removed when json_value is nullptr).
std::string with(const std::string& base, const char* key, const char* json_value) {
  Value v = Value::parse(base);
  if (json_value == nullptr) {
    v.erase(key);
  } else {
    v[key] = Value::parse(json_value);
  }
  return v.dump();
}

const std::string kHit = R"({"meeting_id":"m1","meeting_title":"Weekly","started_at":"2026-01-01T09:00:00Z",
  "kind":"transcript","snippet":"the budget","speaker":"Dana","start":12.5})";

class SearchHitTest : public ::testing::TestWithParam<Case> {};
TEST_P(SearchHitTest, Decodes) {
  fixtures::check_wire_case<RemoteMeetingSearchHit>({GetParam().json.c_str(), GetParam().message});
}
INSTANTIATE_TEST_SUITE_P(
    Answers, SearchHitTest,
    ::testing::Values(Case{kHit, nullptr},
                      Case{with(kHit, "kind", R"("summary")"), "Search result has an invalid match kind."},
                      Case{with(kHit, "kind", nullptr), "Search result has an invalid match kind."},
                      Case{with(kHit, "meeting_id", R"("")"), "meeting_id must be a non-empty string."},
                      Case{with(kHit, "meeting_title", "null"), "Search result text must be a string."},
                      Case{with(kHit, "meeting_title", R"("")"), nullptr},
                      Case{with(kHit, "started_at", nullptr), "started_at must be a non-empty string."},
                      Case{with(kHit, "snippet", nullptr), "Search result text must be a string."},
                      Case{with(kHit, "snippet", "1"), "Search result text must be a string."},
                      Case{with(kHit, "snippet", R"("")"), nullptr},
                      Case{with(kHit, "speaker", "1"), "Nullable response field must be a string or null."},
                      Case{with(kHit, "start", "null"), nullptr}, Case{with(kHit, "start", nullptr), nullptr},
                      Case{with(kHit, "start", R"("12")"), "search.start must be a number."},
                      Case{with(kHit, "start", "-1"), "search.start is outside its supported range."},
                      // The kind is checked first.
                      Case{with(with(kHit, "meeting_id", nullptr), "kind", "1"),
                           "Search result has an invalid match kind."}));

TEST(SearchHitTest, MissingTitleIsUntitled) {
  const auto hit = RemoteMeetingSearchHit::from_dict(Value::parse(with(kHit, "meeting_title", nullptr)));
  EXPECT_EQ(hit.meeting_title, "Untitled meeting");
  EXPECT_EQ(hit.start, 12.5);
  const auto bare =
      RemoteMeetingSearchHit::from_dict(Value::parse(with(with(kHit, "start", nullptr), "speaker", nullptr)));
  EXPECT_FALSE(bare.start);
  EXPECT_FALSE(bare.speaker);
}

class SearchPageTest : public ::testing::TestWithParam<Case> {};
TEST_P(SearchPageTest, Decodes) {
  fixtures::check_wire_case<RemoteMeetingSearchPage>({GetParam().json.c_str(), GetParam().message});
}
INSTANTIATE_TEST_SUITE_P(
    Answers, SearchPageTest,
    ::testing::Values(
        Case{R"({"query":"budget"})", nullptr}, Case{R"({"query":""})", "query must be a non-empty string."},
        Case{R"({"query":"q","hits":null})", "hits must be a list."},
        Case{R"({"query":"q","hits":["h"]})", "search hit must be an object."},
        Case{R"({"query":"q","hits":[)" + kHit + "," + with(kHit, "kind", R"("x")") + "]}",
             "Search result has an invalid match kind."},
        Case{R"({"query":"q","next_offset":null})", nullptr},
        Case{R"({"query":"q","next_offset":-1})", "Integer response field is outside its supported range."},
        Case{R"({"query":"q","next_offset":"20"})", "Integer response field is outside its supported range."}));

TEST(SearchPageTest, HitsAndOffset) {
  const auto page = RemoteMeetingSearchPage::from_dict(
      Value::parse(R"({"query":"budget","hits":[)" + kHit + R"(],"next_offset":20})"));
  ASSERT_EQ(page.hits.size(), 1u);
  EXPECT_EQ(page.hits[0].snippet, "the budget");
  EXPECT_EQ(page.next_offset, 20);
  EXPECT_FALSE(RemoteMeetingSearchPage::from_dict(Value::parse(R"({"query":"q"})")).next_offset);
}

const std::string kCitation = R"({"citation_id":"c1","meeting_id":"m1","meeting_title":"Weekly",
  "started_at":"2026-01-01T09:00:00Z","kind":"notes","excerpt":"Ship Friday","speaker":null,"start":null})";

class AskCitationTest : public ::testing::TestWithParam<Case> {};
TEST_P(AskCitationTest, Decodes) {
  fixtures::check_wire_case<RemoteAskCitation>({GetParam().json.c_str(), GetParam().message});
}
INSTANTIATE_TEST_SUITE_P(
    Answers, AskCitationTest,
    ::testing::Values(Case{kCitation, nullptr},
                      Case{with(kCitation, "citation_id", nullptr), "citation_id must be a non-empty string."},
                      Case{with(kCitation, "kind", R"("audio")"), "Ask citation has an invalid match kind."},
                      Case{with(kCitation, "excerpt", nullptr), "Ask citation text must be a string."},
                      Case{with(kCitation, "meeting_title", "false"), "Ask citation text must be a string."},
                      Case{with(kCitation, "start", "true"), "citation.start must be a number."},
                      // The search hit's text member means nothing here.
                      Case{with(with(kCitation, "excerpt", nullptr), "snippet", R"("s")"),
                           "Ask citation text must be a string."}));

const std::string kAsk = R"({"answer":"Friday.","citations":[)" + kCitation +
                         R"(],"insufficient_evidence":false,"follow_up_questions":["Who owns it?"],"model":"m-1"})";

class AskResponseTest : public ::testing::TestWithParam<Case> {};
TEST_P(AskResponseTest, Decodes) {
  fixtures::check_wire_case<RemoteAskResponse>({GetParam().json.c_str(), GetParam().message});
}
INSTANTIATE_TEST_SUITE_P(
    Answers, AskResponseTest,
    ::testing::Values(Case{kAsk, nullptr}, Case{"[]", "ask response must be an object."},
                      Case{with(kAsk, "answer", nullptr), "Ask answer must be a string."},
                      Case{with(kAsk, "answer", "null"), "Ask answer must be a string."},
                      Case{with(kAsk, "answer", R"("")"), nullptr}, Case{with(kAsk, "citations", nullptr), nullptr},
                      Case{with(kAsk, "citations", "{}"), "citations must be a list."},
                      Case{with(kAsk, "citations", "[1]"), "citation must be an object."},
                      Case{with(kAsk, "insufficient_evidence", nullptr), "insufficient_evidence must be a boolean."},
                      Case{with(kAsk, "follow_up_questions", "null"), "follow_up_questions must be a list."},
                      Case{with(kAsk, "follow_up_questions", "[1]"), "follow_up_questions entries must be strings."},
                      Case{with(kAsk, "model", "1"), "Nullable response field must be a string or null."},
                      Case{with(kAsk, "usage", "null"), nullptr},
                      Case{with(kAsk, "usage", R"({"input_tokens":1,"output_tokens":2,"total_tokens":3})"), nullptr},
                      Case{with(kAsk, "usage", R"("free")"), "Ask usage must be an object or null."},
                      // The usage kind is checked before the citations are decoded.
                      Case{with(with(kAsk, "citations", "[1]"), "usage", "[]"),
                           "Ask usage must be an object or null."}));

TEST(AskResponseTest, DefaultsWhenListsAreMissing) {
  const auto ask = RemoteAskResponse::from_dict(Value::parse(R"({"answer":"","insufficient_evidence":true})"));
  EXPECT_TRUE(ask.insufficient_evidence);
  EXPECT_TRUE(ask.citations.empty());
  EXPECT_TRUE(ask.follow_up_questions.empty());
  EXPECT_FALSE(ask.model);
  EXPECT_FALSE(ask.usage);

  const auto full = RemoteAskResponse::from_dict(Value::parse(kAsk));
  ASSERT_EQ(full.citations.size(), 1u);
  EXPECT_EQ(full.citations[0].excerpt, "Ship Friday");
  EXPECT_FALSE(full.citations[0].start);
  EXPECT_EQ(full.follow_up_questions, std::vector<std::string>{"Who owns it?"});
}

}  // namespace
}  // namespace elvarin::api
