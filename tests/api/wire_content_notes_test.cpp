// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/wire/content/content_decoders.h"
#include "api/wire/content/note_style_records.h"
#include "api/wire/content/notes_records.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

// Runs the decoders for meeting notes, token usage, job handles and note styles against small JSON
// texts. Constants hold valid base texts, and with_member derives variants that differ in a chosen
// member. A WireCase pairs a text with the error message it must produce, or with nullptr when it
// must decode. Parameterized suites pass those pairs to check_wire_case, while the plain tests
// beside them inspect decoded fields, member order in the written form and round trips. Base texts
// that embed another one must be defined after it.
constexpr const char* kRange = "Integer response field is outside its supported range.";

// Valid base for the notes cases. It mixes empty lists, filled lists and explicit nulls, so one
// successful decode covers those shapes together. The line breaks fall between JSON members, where
// whitespace has no meaning. kEnvelope copies this string during static initialization, which runs
// in definition order within a file, so this constant has to stay above it.
const std::string kNotes = R"({"title":"Weekly","summary":"","key_points":["a"],
  "action_items":[{"description":"Send deck","owner":null,"due":"Friday"}],"decisions":[],
  "questions_and_answers":[{"question":"When?","answer":null,"asked_by":"Dana","answered_by":null}],
  "follow_ups":[],"participants":["Dana","You"]})";

// Swaps the whole action_items list for a single item with one member changed, so a failure can
// only come from that member. The value is JSON text: action_item("owner", "1") yields an item
// whose owner is the number 1, and a nullptr value drops the member. The inner c_str() pointer
// stays valid because its temporary string lives until the end of the return expression.
std::string action_item(const char* key, const char* json_value) {
  return with_member(
      kNotes, "action_items",
      ("[" + with_member(R"({"description":"d","owner":null,"due":null})", key, json_value) + "]").c_str());
}
// Does for questions_and_answers what action_item does for its list. The three nullable members
// start as null, so question("answer", nullptr) tests a missing answer while asked_by and
// answered_by remain acceptable.
std::string question(const char* key, const char* json_value) {
  return with_member(
      kNotes, "questions_and_answers",
      ("[" + with_member(R"({"question":"q","answer":null,"asked_by":null,"answered_by":null})", key, json_value) + "]")
          .c_str());
}

class NotesDecodeTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(NotesDecodeTest, Decodes) {
  // The decoder is a free function that takes a pointer, so a lambda adapts it to the reference
  // that check_wire_case hands over.
  check_wire_case(GetParam(), [](const Value& v) { return wire::notes_from_dict(&v); });
}
// Nullable members of list entries must still be present: owner set to null passes, a removed
// owner fails as required, and the number 1 fails on its type. An empty description is accepted,
// since the text only has to be a string. Lists have two failure levels, one message for a value
// that is not a list and another for a bad entry, as with decisions set to [1].
INSTANTIATE_TEST_SUITE_P(
    Notes, NotesDecodeTest,
    ::testing::Values(
        WireCase{kNotes, nullptr}, WireCase{"[]", "notes must be an object."},
        WireCase{with_member(kNotes, "title", "null"), "Notes title and summary must be strings."},
        WireCase{with_member(kNotes, "summary", nullptr), "Notes title and summary must be strings."},
        WireCase{with_member(kNotes, "action_items", nullptr), "action_items must be a list."},
        WireCase{with_member(kNotes, "action_items", R"(["Send deck"])"), "action item must be an object."},
        WireCase{action_item("description", "null"), "Action-item description must be a string."},
        WireCase{action_item("description", R"("")"), nullptr},
        WireCase{action_item("owner", nullptr), "action-item owner is required (it may be null)."},
        WireCase{action_item("owner", "1"), "action-item owner must be a string or null."},
        WireCase{action_item("due", nullptr), "action-item due is required (it may be null)."},
        WireCase{with_member(kNotes, "questions_and_answers", "{}"), "questions_and_answers must be a list."},
        WireCase{with_member(kNotes, "questions_and_answers", "[1]"), "question and answer must be an object."},
        WireCase{question("question", "7"), "Question text must be a string."},
        WireCase{question("answer", nullptr), "answer is required (it may be null)."},
        WireCase{question("asked_by", "false"), "asked_by must be a string or null."},
        WireCase{question("answered_by", nullptr), "answered_by is required (it may be null)."},
        WireCase{with_member(kNotes, "key_points", "null"), "key_points must be a list."},
        WireCase{with_member(kNotes, "decisions", "[1]"), "decisions entries must be strings."},
        WireCase{with_member(kNotes, "follow_ups", nullptr), "follow_ups must be a list."},
        WireCase{with_member(kNotes, "participants", "[null]"), "participants entries must be strings."}));

// TEST uses gtest's plain fixture here, not the parameterized class of the same name. The two do
// not collide because the instantiated suite is registered with its prefix, as
// Notes/NotesDecodeTest.
TEST(NotesDecodeTest, BuildsTheDataModelRecord) {
  // Kept in a named variable because notes_from_dict needs the address of a value.
  const Value value = Value::parse(kNotes);
  const core::Notes notes = wire::notes_from_dict(&value);
  EXPECT_EQ(notes.title, "Weekly");
  // ASSERT stops the test on a wrong size, so the index on the next lines cannot read past the end
  // of the vector.
  ASSERT_EQ(notes.action_items.size(), 1u);
  EXPECT_EQ(notes.action_items[0].due, "Friday");
  EXPECT_FALSE(notes.action_items[0].owner);
  ASSERT_EQ(notes.questions_and_answers.size(), 1u);
  EXPECT_EQ(notes.questions_and_answers[0].asked_by, "Dana");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(notes.participants, (std::vector<std::string>{"Dana", "You"}));
}

// Holds just the three required counts. Leaving out the other members makes the plain decode of
// this text a test that they are optional.
constexpr const char* kUsage = R"({"input_tokens":10,"output_tokens":5,"total_tokens":15})";

class GenerationUsageTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(GenerationUsageTest, Decodes) { check_wire_case<GenerationUsage>(GetParam()); }
// One message covers several faults in a count: missing input_tokens, -1, the fractional form
// 15.0, a boolean and null. Optional counts may be absent but not null, so cached_input_tokens set
// to null fails although kUsage without it decodes. The two service tiers follow another rule,
// under which a string is accepted and a number is not.
INSTANTIATE_TEST_SUITE_P(
    Answers, GenerationUsageTest,
    ::testing::Values(WireCase{kUsage, nullptr}, WireCase{with_member(kUsage, "input_tokens", nullptr), kRange},
                      WireCase{with_member(kUsage, "output_tokens", "-1"), kRange},
                      WireCase{with_member(kUsage, "total_tokens", "15.0"), kRange},
                      WireCase{with_member(kUsage, "reasoning_tokens", "true"), kRange},
                      WireCase{with_member(kUsage, "cached_input_tokens", "null"), kRange},
                      WireCase{with_member(kUsage, "cache_write_tokens", "0"), nullptr},
                      WireCase{with_member(kUsage, "service_tier", "1"),
                               "Nullable response field must be a string or null."},
                      WireCase{with_member(kUsage, "requested_service_tier", R"("flex")"), nullptr}));

// Compares the dumped text, which pins member order as well as values. Members absent from the
// input are still written: counts as 0 and the service tiers as null, giving eight members from an
// input of three.
TEST(GenerationUsageTest, DefaultsAndJsonForm) {
  const auto usage = GenerationUsage::from_dict(Value::parse(kUsage));
  EXPECT_EQ(usage.reasoning_tokens, 0);
  EXPECT_EQ(usage.to_dict().dump(),
            R"({"input_tokens":10,"output_tokens":5,"total_tokens":15,"reasoning_tokens":0,)"
            R"("cached_input_tokens":0,"cache_write_tokens":0,"requested_service_tier":null,"service_tier":null})");
}

// Splices the notes object in as raw JSON, without quotes around it, so it parses as a nested
// object.
const std::string kEnvelope = R"({"notes":)" + kNotes + R"(,"model":"m-1","generated_at":"2026-01-01T00:00:00Z"})";

class NotesEnvelopeTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(NotesEnvelopeTest, Decodes) { check_wire_case<NotesEnvelope>(GetParam()); }
// Optional usage may be null, but once it is an object its own rules apply: {"input_tokens":1}
// fails with the integer message because the other required counts are missing. The last case
// breaks two members at once, so the message that comes out reveals which check runs first.
INSTANTIATE_TEST_SUITE_P(
    Answers, NotesEnvelopeTest,
    ::testing::Values(
        WireCase{kEnvelope, nullptr}, WireCase{with_member(kEnvelope, "notes", nullptr), "notes must be an object."},
        WireCase{with_member(kEnvelope, "model", R"("")"), "notes.model must be a non-empty string."},
        WireCase{with_member(kEnvelope, "generated_at", nullptr), "notes.generated_at must be a non-empty string."},
        WireCase{with_member(kEnvelope, "style_id", "1"), "Nullable response field must be a string or null."},
        WireCase{with_member(kEnvelope, "usage", "null"), nullptr},
        WireCase{with_member(kEnvelope, "usage", kUsage), nullptr},
        WireCase{with_member(kEnvelope, "usage", "[]"), "Notes usage must be an object or null."},
        WireCase{with_member(kEnvelope, "usage", R"({"input_tokens":1})"), kRange},
        // The usage kind is checked before the notes.
        WireCase{with_member(with_member(kEnvelope, "notes", "1"), "usage", "0"),
                 "Notes usage must be an object or null."}));

TEST(NotesEnvelopeTest, JsonFormOrder) {
  // Adds prompt_version, which kEnvelope lacks, so the form is built from an envelope that has it
  // set.
  auto envelope = NotesEnvelope::from_dict(Value::parse(with_member(kEnvelope, "prompt_version", R"("p9")")));
  Value form = envelope.to_dict();
  std::vector<std::string> keys;
  // Collects keys in iteration order, so the comparison below fails if to_dict reorders, drops or
  // adds a member.
  for (const auto& [key, value] : form.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"notes", "style_id", "model", "prompt_version", "generated_at", "usage"}));
  EXPECT_TRUE(form["usage"].is_null());
  // Must run before usage is assigned below, because form describes the envelope without usage and
  // the two would no longer be equal.
  EXPECT_EQ(NotesEnvelope::from_dict(form), envelope);
  envelope.usage = GenerationUsage::from_dict(Value::parse(kUsage));
  // Calls to_dict again, since form was built while usage was still empty.
  EXPECT_EQ(envelope.to_dict()["usage"]["total_tokens"], 15);
}

class JobHandleTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(JobHandleTest, Decodes) { check_wire_case<JobHandle>(GetParam()); }
// The status must come from a fixed set, so "queued" fails just like a missing status. The last
// case has neither a valid status nor a job_id and reports the status, which shows that the status
// is checked first. In the case with an empty job_id, "running" passes and the id is what fails.
INSTANTIATE_TEST_SUITE_P(
    Answers, JobHandleTest,
    ::testing::Values(WireCase{R"({"job_id":"j1","status":"pending"})", nullptr},
                      WireCase{R"({"job_id":"j1","status":"dead_letter"})", nullptr},
                      WireCase{R"({"job_id":"j1","status":"queued"})", "Job response has an invalid status."},
                      WireCase{R"({"job_id":"j1"})", "Job response has an invalid status."},
                      WireCase{R"({"job_id":"","status":"running"})", "job_id must be a non-empty string."},
                      WireCase{R"({"status":1})", "Job response has an invalid status."}));

// The input lists status first and the output starts with job_id, so the written order comes from
// the record and not from the input.
TEST(JobHandleTest, JsonForm) {
  EXPECT_EQ(JobHandle::from_dict(Value::parse(R"({"status":"generating","job_id":"j2"})")).to_dict().dump(),
            R"({"job_id":"j2","status":"generating"})");
}

// The two flags have different values, so mixing them up in a conversion changes the result. The
// id has no format rule in the decoder: KeepsWireOrder decodes the same style with the id "s2".
const std::string kStyle = R"({"id":"0190a3c4-0000-7000-8000-000000000009","name":"Brief",
  "instructions":"Keep it short.","updated_at":"2026-01-01T00:00:00Z","is_default":true,"built_in":false})";

class NoteStyleTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(NoteStyleTest, Decodes) { check_wire_case<NoteStyle>(GetParam()); }
// Required text gives the same message whether it is missing, empty or of another type. Flags must
// be real JSON booleans, so 0 is not read as false and a missing flag has no default.
INSTANTIATE_TEST_SUITE_P(
    Answers, NoteStyleTest,
    ::testing::Values(WireCase{kStyle, nullptr}, WireCase{R"("Brief")", "note style must be an object."},
                      WireCase{with_member(kStyle, "id", nullptr), "style.id must be a non-empty string."},
                      WireCase{with_member(kStyle, "name", R"("")"), "style.name must be a non-empty string."},
                      WireCase{with_member(kStyle, "instructions", "null"),
                               "style.instructions must be a non-empty string."},
                      WireCase{with_member(kStyle, "updated_at", "0"), "style.updated_at must be a non-empty string."},
                      WireCase{with_member(kStyle, "is_default", nullptr), "style.is_default must be a boolean."},
                      WireCase{with_member(kStyle, "built_in", "0"), "style.built_in must be a boolean."}));

TEST(NoteStyleTest, ConvertsToTheCachedStyleAndWritesItsForm) {
  const auto style = NoteStyle::from_dict(Value::parse(kStyle));
  // The expected record is filled by position, so this line depends on the member order of
  // storage::NoteStyle. There updated_at comes last, after the two flags.
  EXPECT_EQ(style.to_local(), (storage::NoteStyle{"0190a3c4-0000-7000-8000-000000000009", "Brief", "Keep it short.",
                                                  true, false, "2026-01-01T00:00:00Z"}));
  EXPECT_EQ(style.to_dict().dump(),
            R"({"id":"0190a3c4-0000-7000-8000-000000000009","name":"Brief","instructions":"Keep it short.",)"
            R"("is_default":true,"built_in":false,"updated_at":"2026-01-01T00:00:00Z"})");
  // Decoding the written form must give an equal record, so to_dict may not lose a member that
  // takes part in the comparison.
  EXPECT_EQ(NoteStyle::from_dict(style.to_dict()), style);
}

class NoteStyleListTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(NoteStyleListTest, Decodes) {
  check_wire_case(GetParam(), [](const Value& v) { return decode_note_styles_response(v); });
}
// An empty list is a valid answer, but a missing or null one is not. In the last case the first
// style is valid and the second has a null flag, which shows that one bad style fails the whole
// response instead of being left out.
INSTANTIATE_TEST_SUITE_P(
    Answers, NoteStyleListTest,
    ::testing::Values(WireCase{R"({"styles":[]})", nullptr}, WireCase{"{}", "styles must be a list."},
                      WireCase{R"({"styles":null})", "styles must be a list."},
                      WireCase{"[]", "note-style-list response must be an object."},
                      WireCase{R"({"styles":[1]})", "note style must be an object."},
                      WireCase{R"({"styles":[)" + kStyle + "," + with_member(kStyle, "built_in", "null") + "]}",
                               "style.built_in must be a boolean."}));

// Both entries share every member except the id, so the id alone tells which one ended up at index
// 1.
TEST(NoteStyleListTest, KeepsWireOrder) {
  const auto styles = decode_note_styles_response(
      Value::parse(R"({"styles":[)" + kStyle + "," + with_member(kStyle, "id", R"("s2")") + "]}"));
  ASSERT_EQ(styles.size(), 2u);
  EXPECT_EQ(styles[1].id, "s2");
}

// The draft needs name, instructions and model as non-empty strings. Each failing text breaks one
// of them in a different way: model is missing, name is empty and instructions is a number.
TEST(NoteStyleDraftTest, Decodes) {
  const char* draft = R"({"name":"Brief","instructions":"Short.","model":"m-1"})";
  check_wire_case<NoteStyleDraft>({draft, nullptr});
  check_wire_case<NoteStyleDraft>(
      {R"({"name":"Brief","instructions":"Short."})", "draft.model must be a non-empty string."});
  check_wire_case<NoteStyleDraft>(
      {R"({"name":"","instructions":"Short.","model":"m"})", "draft.name must be a non-empty string."});
  check_wire_case<NoteStyleDraft>(
      {R"({"name":"n","instructions":1,"model":"m"})", "draft.instructions must be a non-empty string."});
}

}  // namespace
}  // namespace elvarin::api
