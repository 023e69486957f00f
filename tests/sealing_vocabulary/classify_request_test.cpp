// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing_vocabulary/classify_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace elvarin::sealing {
namespace {

using core::json::Value;
using Fields = std::vector<FieldKind>;

struct Case {
  std::string name;
  std::string method;
  std::string path;
  std::optional<Value> json_body;
  std::optional<std::string> content;
  std::optional<RequestParams> params;
  Fields expected;
};
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string utf16le(std::string_view ascii, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string utf32be(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.append(3, '\0');
    out.push_back(c);
  }
  return out;
}

class ClassifyRequestTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifyRequestTest, NamesTheGuardedFieldsInRouteOrder) {
  const Case& c = GetParam();
  const Value* body = c.json_body ? &*c.json_body : nullptr;
  const std::optional<std::string_view> content =
      c.content ? std::optional<std::string_view>(*c.content) : std::nullopt;
  const RequestParams* params = c.params ? &*c.params : nullptr;
  EXPECT_EQ(classify_request(c.method, c.path, body, content, params), c.expected);
}

const Fields kNone{};
const Fields kTitle{FieldKind::TITLE};
const Fields kTitleAndRenames{FieldKind::TITLE, FieldKind::SPEAKER_RENAMES};

INSTANTIATE_TEST_SUITE_P(
    Routes, ClassifyRequestTest,
    ::testing::Values(
        Case{"CreateWithoutTitle", "POST", "/v1/meetings", Value{{"started_at", "x"}}, {}, {}, kNone},
        Case{"CreateWithNullTitle", "POST", "/v1/meetings", Value{{"title", nullptr}}, {}, {}, kNone},
        Case{"CreateWithTitle", "POST", "/v1/meetings", Value{{"title", "Board"}}, {}, {}, kTitle},
        Case{"CreateWithEmptyTitle", "POST", "/v1/meetings", Value{{"title", ""}}, {}, {}, kTitle},
        Case{"CreateBodyNotObject", "POST", "/v1/meetings", Value::array({"title"}), {}, {}, kNone},
        Case{"UnguardedRouteWithTitle", "POST", "/v1/meetings/m1/end", Value{{"title", "x"}}, {}, {}, kNone},
        Case{"GetMeetingIsUnguarded", "GET", "/v1/meetings/m1", Value{{"title", "x"}}, {}, {}, kNone},
        Case{"PatchRenamesNull",
             "PATCH",
             "/v1/meetings/m1",
             Value{{"speaker_renames", nullptr}},
             {},
             {},
             Fields{FieldKind::SPEAKER_RENAMES}},
        Case{"PatchBothInRouteOrder",
             "PATCH",
             "/v1/meetings/m1",
             Value{{"speaker_renames", Value::object()}, {"title", "t"}},
             {},
             {},
             kTitleAndRenames},
        Case{"PatchRawNotJson", "PATCH", "/v1/meetings/m1", {}, std::string("\x01not json"), {}, kTitleAndRenames},
        Case{"PatchRawEmpty", "PATCH", "/v1/meetings/m1", {}, std::string(), {}, kTitleAndRenames},
        Case{"PatchRawInvalidUtf8",
             "PATCH",
             "/v1/meetings/m1",
             {},
             std::string("{\"a\": \"\xC3\x28\"}"),
             {},
             kTitleAndRenames},
        Case{"PatchRawDuplicateNames",
             "PATCH",
             "/v1/meetings/m1",
             {},
             std::string(R"({"title": null, "title": null})"),
             {},
             kTitleAndRenames},
        Case{"PatchRawTooDeep",
             "PATCH",
             "/v1/meetings/m1",
             {},
             std::string(600, '[') + std::string(600, ']'),
             {},
             kTitleAndRenames},
        Case{"PatchRawWithoutFields", "PATCH", "/v1/meetings/m1", {}, std::string(R"({"ended_at": 1})"), {}, kNone},
        Case{"PatchRawUtf8WithTitle", "PATCH", "/v1/meetings/m1", {}, std::string(R"({"title": "x"})"), {}, kTitle},
        Case{"PatchRawUtf8Bom",
             "PATCH",
             "/v1/meetings/m1",
             {},
             std::string("\xEF\xBB\xBF{\"title\": \"x\"}"),
             {},
             kTitle},
        Case{"PatchRawUtf16WithBom", "PATCH", "/v1/meetings/m1", {}, utf16le(R"({"title": "x"})", true), {}, kTitle},
        Case{"PatchRawUtf16NoBom",
             "PATCH",
             "/v1/meetings/m1",
             {},
             utf16le(R"({"speaker_renames": 1})", false),
             {},
             Fields{FieldKind::SPEAKER_RENAMES}},
        Case{"PatchRawUtf32", "PATCH", "/v1/meetings/m1", {}, utf32be(R"({"ended": 1})"), {}, kNone},
        Case{"JsonAndRawBothExamined",
             "PATCH",
             "/v1/meetings/m1",
             Value{{"speaker_renames", nullptr}},
             std::string(R"({"title": "x"})"),
             {},
             kTitleAndRenames},
        Case{"CorrectionsWithoutText",
             "PATCH",
             "/v1/meetings/m1/transcript",
             Value{{"corrections", Value::array({Value{{"segment", 1}}, Value{{"text", nullptr}}})}},
             {},
             {},
             kNone},
        Case{"CorrectionsWithText",
             "PATCH",
             "/v1/meetings/m1/transcript",
             Value{{"corrections", Value::array({Value{{"segment", 1}}, Value{{"text", ""}}})}},
             {},
             {},
             Fields{FieldKind::CORRECTION_TEXT}},
        Case{"CorrectionsNotArray",
             "PATCH",
             "/v1/meetings/m1/transcript",
             Value{{"corrections", Value{{"text", "x"}}}},
             {},
             {},
             kNone},
        Case{"SearchEmptyQInPath", "GET", "/v1/search?q=", {}, {}, {}, Fields{FieldKind::SEARCH_QUERY}},
        Case{"SearchBareQInPath", "GET", "/v1/search?limit=5&q", {}, {}, {}, Fields{FieldKind::SEARCH_QUERY}},
        Case{"SearchEncodedQName", "GET", "/v1/search?%71=a", {}, {}, {}, Fields{FieldKind::SEARCH_QUERY}},
        Case{"SearchOtherParamsOnly", "GET", "/v1/search", {}, {}, RequestParams{QueryPairs{{"limit", "5"}}}, kNone},
        Case{"SearchQPair",
             "GET",
             "/v1/search",
             {},
             {},
             RequestParams{QueryPairs{{"limit", "5"}, {"q", ""}}},
             Fields{FieldKind::SEARCH_QUERY}},
        Case{"SearchQueryText",
             "GET",
             "/v1/search",
             {},
             {},
             RequestParams{std::string("limit=1&q=x")},
             Fields{FieldKind::SEARCH_QUERY}},
        Case{"SearchQueryTextNoQ", "GET", "/v1/search", {}, {}, RequestParams{std::string("query=x&qq=1")}, kNone},
        Case{"SearchPostIsUnguarded", "POST", "/v1/search", {}, {}, RequestParams{QueryPairs{{"q", "x"}}}, kNone},
        Case{"FolderCreate", "POST", "/v1/folders", Value{{"name", "Clients"}}, {}, {}, Fields{FieldKind::FOLDER_NAME}},
        Case{"FolderCreateNullName", "POST", "/v1/folders", Value{{"name", nullptr}}, {}, {}, kNone},
        Case{"FolderRename", "PATCH", "/v1/folders/f1", Value{{"name", "x"}}, {}, {}, Fields{FieldKind::FOLDER_NAME}},
        Case{"FolderTitleIsNotName", "PATCH", "/v1/folders/f1", Value{{"title", "x"}}, {}, {}, kNone},
        Case{"LowerCaseMethod", "post", "/v1/meetings", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"TrailingSlash", "POST", "/v1/meetings/", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"NoLeadingSlash", "POST", "v1/meetings", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"PercentEncodedSegment", "POST", "/v1/%6Deetings", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"PercentEncodedId", "PATCH", "/v1/meetings/a%20b", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"QueryStringOnGuardedPath", "POST", "/v1/meetings?x=1", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"MeetingIdWithEncodedSlash", "PATCH", "/v1/meetings/a%2Fb", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"MeetingIdWithLowerCaseEncodedSlash",
             "PATCH",
             "/v1/meetings/a%2fb",
             Value{{"speaker_renames", 1}},
             {},
             {},
             Fields{FieldKind::SPEAKER_RENAMES}},
        Case{"FolderIdWithEncodedSlash",
             "PATCH",
             "/v1/folders/a%2Fb",
             Value{{"name", "x"}},
             {},
             {},
             Fields{FieldKind::FOLDER_NAME}},
        Case{"EncodedSlashIdEndingInTranscript",
             "PATCH",
             "/v1/meetings/a%2Ftranscript",
             Value{{"title", "x"}, {"corrections", Value::array({Value{{"text", "y"}}})}},
             {},
             {},
             Fields{FieldKind::TITLE, FieldKind::CORRECTION_TEXT}},
        Case{"EncodedSlashBetweenRouteSegments", "PATCH", "/v1/meetings%2Fm1", Value{{"title", "x"}}, {}, {}, kTitle},
        Case{"EncodedTrailingSlash",
             "POST",
             "/v1/folders%2F",
             Value{{"name", "x"}},
             {},
             {},
             Fields{FieldKind::FOLDER_NAME}},
        Case{"EncodedSlashIdRawNotJson",
             "PATCH",
             "/v1/folders/a%2Fb",
             {},
             std::string("not json"),
             {},
             Fields{FieldKind::FOLDER_NAME}},
        Case{"ExtraSegment", "PATCH", "/v1/meetings/m1/x/transcript", Value{{"title", "x"}}, {}, {}, kNone},
        Case{"UnguardedRawBodyNotDecoded", "POST", "/v1/auth/login", {}, std::string("not json"), {}, kNone}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::sealing
