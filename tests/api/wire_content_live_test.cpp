// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/wire/content/live_transcript_event.h"
#include "api/wire/content/live_transcript_reducer.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

// Checks two halves of live transcript handling: decoding an event from JSON, and folding a run of
// events into one transcript. The decoding table pairs each JSON text with the exact error
// expected, or nullptr where decoding must succeed. The reducer tests skip JSON, apply hand-built
// events in sequence and read the outcome through segments() and turn_order(). The reducer keys
// its state by turn id, so a later event for a known turn replaces that turn's segments without
// moving it.
constexpr const char* kNeeds = "A live transcript event requires a turn id and segments.";

// Several rows carry two faults and so pin the order of checks: type first, then turn_id, then
// segments. "FINAL" fails because type names are case-sensitive.
TEST(LiveTranscriptEventTest, Decodes) {
  const WireCase cases[] = {
      {R"({"type":"partial","turn_id":"t1","segments":[{"speaker":"You","start":0,"end":1,"text":"Hel"}]})", nullptr},
      {R"({"type":"revision","turn_id":"t1","segments":[{"speaker":"Remote","start":0,"end":1,"text":"..."}]})",
       nullptr},
      {R"({"type":"hello","turn_id":"t1","segments":[]})", "Unsupported live transcript event: hello."},
      {R"({"type":"FINAL","turn_id":"t1","segments":[]})", "Unsupported live transcript event: FINAL."},
      {R"({"turn_id":"t1","segments":[]})", "type must be a non-empty string."},
      {R"({"type":1,"turn_id":"t1"})", "type must be a non-empty string."},
      {R"({"type":"final","segments":[]})", "turn_id must be a non-empty string."},
      {R"({"type":"final","turn_id":"","segments":[{}]})", "turn_id must be a non-empty string."},
      {R"({"type":"final","turn_id":"t1"})", kNeeds},
      {R"({"type":"final","turn_id":"t1","segments":[]})", kNeeds},
      {R"({"type":"final","turn_id":"t1","segments":{}})", kNeeds},
      {R"({"type":"final","turn_id":"t1","segments":null})", kNeeds},
      {R"({"type":"final","turn_id":"t1","segments":[1]})", "segment must be an object."},
      {R"({"type":"final","turn_id":"t1","segments":[{"speaker":"You","start":2,"end":1,"text":"x"}]})",
       "segment.end cannot precede segment.start."},
      {"[]", "Response must be a JSON object."},
  };
  for (const auto& c : cases) check_wire_case<LiveTranscriptEvent>(c);

  // Index 1 is the revision row whose text is "..."; inserting a row above it would silently aim
  // this at another case.
  const auto revision = LiveTranscriptEvent::from_dict(Value::parse(cases[1].json));
  // ASSERT ends the test here, so an empty list is never indexed below.
  ASSERT_EQ(revision.segments.size(), 1u);
  EXPECT_EQ(revision.segments[0].text, "");  // kept, cleaned to empty
}

LiveTranscriptEvent event(const char* type, const char* turn, const char* text) {
  return LiveTranscriptEvent{type, turn, {core::Segment("You", 0, 1, text)}};
}

std::vector<std::string> texts(const LiveTranscriptReducer& reducer) {
  std::vector<std::string> out;
  for (const auto& segment : reducer.segments()) out.push_back(segment.text);
  return out;
}

TEST(LiveTranscriptReducerTest, ReplacementsKeepFirstSeenOrder) {
  LiveTranscriptReducer reducer;
  reducer.apply(event("final", "a", "Alpha one"));
  reducer.apply(event("final", "b", "Bravo one"));
  // A partial arriving after a final still replaces it: the last event applied wins, whatever its
  // type.
  reducer.apply(event("partial", "a", "Alpha two"));
  reducer.apply(event("revision", "b", "Bravo two"));
  EXPECT_EQ(reducer.turn_order(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(reducer), (std::vector<std::string>{"Alpha two", "Bravo two"}));

  // A turn may grow or shrink wholesale; nothing is duplicated.
  LiveTranscriptEvent longer{"partial", "a", {core::Segment("You", 0, 1, "A1"), core::Segment("Remote", 1, 2, "A2")}};
  // Turn a now has two segments, which pushes Bravo two from index 1 to 2.
  reducer.apply(longer);
  EXPECT_EQ(texts(reducer), (std::vector<std::string>{"A1", "A2", "Bravo two"}));
  EXPECT_TRUE(LiveTranscriptReducer{}.segments().empty());
}

TEST(LiveTranscriptReducerTest, HoldsACopyOfTheEventSegments) {
  LiveTranscriptReducer reducer;
  LiveTranscriptEvent first = event("final", "a", "Original");
  reducer.apply(first);
  // Had the reducer kept a reference to the event, this edit would surface as "Changed" below.
  first.segments[0].text = "Changed";
  EXPECT_EQ(texts(reducer), std::vector<std::string>{"Original"});
}

}  // namespace
}  // namespace elvarin::api
