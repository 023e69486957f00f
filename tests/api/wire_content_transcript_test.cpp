// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/wire/content/content_decoders.h"
#include "api/wire/content/transcript_records.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

constexpr const char* kSegment = R"({"speaker":"You","start":1.5,"end":2,"text":"Hello there"})";

class SegmentDecodeTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SegmentDecodeTest, ExactKinds) {
  check_wire_case(GetParam(), [](const Value& v) { return wire::segment_from_dict(&v); });
}
INSTANTIATE_TEST_SUITE_P(
    Segments, SegmentDecodeTest,
    ::testing::Values(WireCase{kSegment, nullptr}, WireCase{with_member(kSegment, "text", R"("")"), nullptr},
                      WireCase{"[]", "segment must be an object."},
                      WireCase{with_member(kSegment, "start", R"("5")"), "segment.start must be a number."},
                      WireCase{with_member(kSegment, "start", "true"), "segment.start must be a number."},
                      WireCase{with_member(kSegment, "start", nullptr), "segment.start must be a number."},
                      WireCase{with_member(kSegment, "start", "-0.5"), "segment.start is outside its supported range."},
                      WireCase{with_member(kSegment, "end", "null"), "segment.end must be a number."},
                      WireCase{with_member(kSegment, "end", "1"), "segment.end cannot precede segment.start."},
                      WireCase{with_member(kSegment, "end", "1.5"), nullptr},
                      WireCase{with_member(kSegment, "text", "null"), "segment.text must be a string."},
                      WireCase{with_member(kSegment, "text", nullptr), "segment.text must be a string."},
                      WireCase{with_member(kSegment, "speaker", R"("")"),
                               "segment.speaker must be a non-empty string."},
                      WireCase{with_member(kSegment, "speaker", "7"), "segment.speaker must be a non-empty string."}));

TEST(SegmentDecodeTest, StartEqualToEndAndCleanedText) {
  const Value equal = Value::parse(R"({"speaker":"Remote","start":5,"end":5,"text":"  ok  "})");
  const core::Segment segment = wire::segment_from_dict(&equal);
  EXPECT_EQ(segment.start, 5.0);
  EXPECT_EQ(segment.end, 5.0);
  EXPECT_EQ(segment.text, "ok");

  const Value start_after = Value::parse(R"({"speaker":"Remote","start":5,"end":4,"text":"x"})");
  EXPECT_THROW(wire::segment_from_dict(&start_after), core::ValueError);

  const Value punctuation = Value::parse(R"({"speaker":"Remote","start":0,"end":1,"text":"?!..."})");
  EXPECT_EQ(wire::segment_from_dict(&punctuation).text, "");
}

constexpr const char* kTurn = R"({"speaker":"You","start":0,"end":3.25,"text":"First words","segment_indices":[0,1]})";

class TranscriptTurnTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(TranscriptTurnTest, Decodes) {
  check_wire_case(GetParam(), [](const Value& v) { return TranscriptTurn::from_dict(v); });
}
INSTANTIATE_TEST_SUITE_P(
    Turns, TranscriptTurnTest,
    ::testing::Values(WireCase{kTurn, nullptr}, WireCase{with_member(kTurn, "segment_indices", "[]"), nullptr},
                      WireCase{"1", "turn must be an object."},
                      WireCase{with_member(kTurn, "speaker", nullptr), "turn.speaker must be a non-empty string."},
                      WireCase{with_member(kTurn, "start", R"("0")"), "turn.start must be a number."},
                      WireCase{with_member(kTurn, "end", "false"), "turn.end must be a number."},
                      WireCase{with_member(kTurn, "start", "4"), "turn.end cannot precede turn.start."},
                      WireCase{with_member(kTurn, "text", R"("")"), "turn.text must be a non-empty string."},
                      WireCase{with_member(kTurn, "segment_indices", nullptr), "segment_indices must be a list."},
                      WireCase{with_member(kTurn, "segment_indices", "null"), "segment_indices must be a list."},
                      WireCase{with_member(kTurn, "segment_indices", "[-1]"),
                               "Integer response field is outside its supported range."},
                      WireCase{with_member(kTurn, "segment_indices", "[1.0]"),
                               "Integer response field is outside its supported range."},
                      WireCase{with_member(kTurn, "segment_indices", "[true]"),
                               "Integer response field is outside its supported range."},
                      // Indices are never checked against the number of segments.
                      WireCase{with_member(kTurn, "segment_indices", "[999]"), nullptr}));

TEST(TranscriptTurnTest, RoundTripsItsJsonForm) {
  const auto turn = TranscriptTurn::from_dict(Value::parse(kTurn));
  EXPECT_EQ(turn.to_dict().dump(),
            R"({"speaker":"You","start":0.0,"end":3.25,"text":"First words","segment_indices":[0,1]})");
  EXPECT_EQ(TranscriptTurn::from_dict(turn.to_dict()), turn);
  EXPECT_TRUE(TranscriptTurn("You", 0, 1, "hi").segment_indices.empty());
}

constexpr const char* kTranscript = R"({"segments":[{"speaker":"You","start":0,"end":1,"text":"Hi"}],
  "language":"en","duration":12.5,"turns":[],"speaker_count":2,"status":"final","provider":"p1",
  "pass":"batch","failure_code":null})";

class RemoteTranscriptTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(RemoteTranscriptTest, Decodes) { check_wire_case<RemoteTranscript>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Answers, RemoteTranscriptTest,
    ::testing::Values(
        WireCase{kTranscript, nullptr}, WireCase{"[]", "Response must be a JSON object."},
        WireCase{with_member(kTranscript, "segments", "null"), "segments must be a list."},
        WireCase{with_member(kTranscript, "turns", "{}"), "turns must be a list."},
        WireCase{with_member(kTranscript, "turns", "[[]]"), "turn must be an object."},
        WireCase{with_member(kTranscript, "language", "null"), "language must be a string."},
        WireCase{with_member(kTranscript, "language", R"("")"), nullptr},
        WireCase{with_member(kTranscript, "duration", R"("12")"), "duration must be a number."},
        WireCase{with_member(kTranscript, "duration", "-1"), "duration is outside its supported range."},
        WireCase{with_member(kTranscript, "speaker_count", "2.0"),
                 "Integer response field is outside its supported range."},
        WireCase{with_member(kTranscript, "speaker_count", "-1"),
                 "Integer response field is outside its supported range."},
        WireCase{with_member(kTranscript, "status", "null"), "Transcript response has an invalid status."},
        WireCase{with_member(kTranscript, "status", R"("done")"), "Transcript response has an invalid status."},
        WireCase{with_member(kTranscript, "status", R"("expired")"), nullptr},
        WireCase{with_member(kTranscript, "provider", "3"), "provider must be a string or null."},
        WireCase{with_member(kTranscript, "provider", "null"), nullptr},
        WireCase{with_member(kTranscript, "pass", R"("streaming")"), nullptr},
        WireCase{with_member(kTranscript, "pass", R"("final")"), "Transcript response has an invalid pass."},
        WireCase{with_member(kTranscript, "pass", "1"), "Transcript response has an invalid pass."},
        WireCase{with_member(kTranscript, "failure_code", R"("no_speech")"),
                 "Transcript failure_code requires failed status."},
        WireCase{
            with_member(with_member(kTranscript, "status", R"("failed")").c_str(), "failure_code", R"("no_speech")"),
            nullptr},
        WireCase{with_member(with_member(kTranscript, "status", R"("failed")").c_str(), "failure_code", R"("timeout")"),
                 "Transcript response has an invalid failure_code."},
        // The lists and statuses are checked before any segment.
        WireCase{with_member(with_member(kTranscript, "segments", R"([{"start":"x"}])").c_str(), "status", R"("bad")"),
                 "Transcript response has an invalid status."}));

TEST(RemoteTranscriptTest, EmptyAnswerTakesEveryDefault) {
  const auto transcript = RemoteTranscript::from_dict(Value::object());
  EXPECT_TRUE(transcript.segments().empty());
  EXPECT_EQ(transcript.language(), "");
  EXPECT_EQ(transcript.duration(), 0.0);
  EXPECT_TRUE(transcript.turns.empty());
  EXPECT_EQ(transcript.speaker_count, 0);
  EXPECT_EQ(transcript.status, "pending");
  EXPECT_FALSE(transcript.is_final());
  EXPECT_FALSE(transcript.provider);
  EXPECT_FALSE(transcript.pass);
  EXPECT_FALSE(transcript.failure_code);
}

TEST(RemoteTranscriptTest, DropsTurnsWithoutLexicalContentButKeepsSuchSegments) {
  const auto transcript = RemoteTranscript::from_dict(Value::parse(R"({
    "segments":[{"speaker":"You","start":0,"end":1,"text":"..."},{"speaker":"You","start":1,"end":2,"text":"Yes"}],
    "turns":[{"speaker":"You","start":0,"end":1,"text":"?!","segment_indices":[0]},
             {"speaker":"You","start":1,"end":2,"text":" Yes ","segment_indices":[1]}],
    "status":"final"})"));
  ASSERT_EQ(transcript.segments().size(), 2u);
  EXPECT_EQ(transcript.segments()[0].text, "");
  ASSERT_EQ(transcript.turns.size(), 1u);
  EXPECT_EQ(transcript.turns[0].text, "Yes");
  EXPECT_TRUE(transcript.is_final());
}

TEST(RemoteTranscriptTest, JsonFormAddsFailureCodeOnlyWhenPresent) {
  const auto transcript = RemoteTranscript::from_dict(Value::parse(kTranscript));
  EXPECT_EQ(transcript.to_dict().dump(),
            R"({"segments":[{"speaker":"You","start":0.0,"end":1.0,"text":"Hi"}],"turns":[],"language":"en",)"
            R"("duration":12.5,"speaker_count":2,"status":"final","provider":"p1","pass":"batch"})");
  const auto failed = RemoteTranscript::from_dict(Value::parse(R"({"status":"failed","failure_code":"no_speech"})"));
  EXPECT_EQ(failed.to_dict().dump(),
            R"({"segments":[],"turns":[],"language":"","duration":0.0,"speaker_count":0,"status":"failed",)"
            R"("provider":null,"pass":null,"failure_code":"no_speech"})");
  EXPECT_EQ(RemoteTranscript::from_dict(failed.to_dict()), failed);
}

}  // namespace
}  // namespace elvarin::api
