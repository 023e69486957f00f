// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <sstream>

#include "api/wire/content/folder_records.h"
#include "api/wire/content/meeting_records.h"
#include "api/wire/content/sync_records.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

// Checks how meetings, folders and sync pages are decoded from JSON, which errors bad input gives,
// and what the decoded records write back and print. Valid base texts sit in constants, and
// with_member derives the variants: a nullptr value drops the member, while the text "null" sets a
// JSON null. Each table row pairs such a text with an exact error message, or with nullptr where
// decoding must succeed. The sync page tests embed the meeting, folder and style texts, so an edit
// to a base text reaches them too.
const std::string kMeeting = R"({"id":"0190a3c4-0000-7000-8000-000000000001","started_at":"2026-01-01T09:00:00Z",
  "source":"win-dual","created_at":"2026-01-01T09:00:01Z","updated_at":"2026-01-01T10:00:00Z"})";

// The empty body is enough: the base class supplies GetParam(), and each row of the table below
// runs as a test of its own.
class RemoteMeetingTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(RemoteMeetingTest, Decodes) { check_wire_case<RemoteMeeting>(GetParam()); }
// Optional members differ in how they treat null. The base text has no title, statuses, renames or
// flag, and decodes. An explicit null is accepted for title, but rejected for transcript_status,
// speaker_renames and flagged. The two status sets also differ: "pending" is the transcript
// default, yet it is invalid for notes.
INSTANTIATE_TEST_SUITE_P(
    Answers, RemoteMeetingTest,
    ::testing::Values(
        WireCase{kMeeting, nullptr}, WireCase{"null", "Response must be a JSON object."},
        WireCase{with_member(kMeeting, "id", nullptr), "meeting.id must be a non-empty string."},
        WireCase{with_member(kMeeting, "started_at", "1"), "meeting.started_at must be a non-empty string."},
        WireCase{with_member(kMeeting, "source", R"("")"), "meeting.source must be a non-empty string."},
        WireCase{with_member(kMeeting, "created_at", "null"), "meeting.created_at must be a non-empty string."},
        WireCase{with_member(kMeeting, "updated_at", nullptr), "meeting.updated_at must be a non-empty string."},
        WireCase{with_member(kMeeting, "title", "null"), nullptr},
        WireCase{with_member(kMeeting, "title", "[]"), "meeting.title must be a string or null."},
        WireCase{with_member(kMeeting, "ended_at", "0"), "meeting.ended_at must be a string or null."},
        WireCase{with_member(kMeeting, "transcript_status", R"("expired")"), nullptr},
        WireCase{with_member(kMeeting, "transcript_status", "null"),
                 "Meeting response has an invalid transcript status."},
        WireCase{with_member(kMeeting, "transcript_status", R"("ready")"),
                 "Meeting response has an invalid transcript status."},
        WireCase{with_member(kMeeting, "notes_status", R"("generating")"), nullptr},
        WireCase{with_member(kMeeting, "notes_status", R"("pending")"),
                 "Meeting response has an invalid notes status."},
        WireCase{with_member(kMeeting, "speaker_renames", "null"), "speaker_renames must be an object."},
        WireCase{with_member(kMeeting, "speaker_renames", "[]"), "speaker_renames must be an object."},
        WireCase{with_member(kMeeting, "speaker_renames", R"({"Remote":1})"),
                 "speaker_renames must map strings to strings."},
        WireCase{with_member(kMeeting, "speaker_renames", R"({"Remote":null})"),
                 "speaker_renames must map strings to strings."},
        WireCase{with_member(kMeeting, "folder_id", "5"), "meeting.folder_id must be a string or null."},
        WireCase{with_member(kMeeting, "flagged", "null"), "meeting.flagged must be a boolean."},
        WireCase{with_member(kMeeting, "flagged", "1"), "meeting.flagged must be a boolean."},
        WireCase{with_member(kMeeting, "deleted_at", "false"), "meeting.deleted_at must be a string or null."},
        // The statuses are checked before the identifiers.
        WireCase{with_member(with_member(kMeeting, "id", nullptr), "notes_status", R"("x")"),
                 "Meeting response has an invalid notes status."}));

// A plain TEST can share this name with the fixture above because the parameterized suite is
// registered as Answers/RemoteMeetingTest, so googletest sees two separate suites.
TEST(RemoteMeetingTest, DefaultsWhenMembersAreMissing) {
  const auto meeting = RemoteMeeting::from_dict(Value::parse(kMeeting));
  EXPECT_EQ(meeting.source, "win-dual");
  EXPECT_EQ(meeting.transcript_status, "pending");
  EXPECT_EQ(meeting.notes_status, "none");
  EXPECT_TRUE(meeting.speaker_renames.empty());
  EXPECT_FALSE(meeting.flagged);
  // On optional members EXPECT_FALSE tests for absence, so a title present but empty would fail
  // here.
  EXPECT_FALSE(meeting.title);
  EXPECT_FALSE(meeting.folder_id);
  EXPECT_FALSE(meeting.title_envelope);
}

// An unrecognised source is no error, unlike an unrecognised status: any non-empty string decodes,
// and one outside the known list is replaced. Matching is exact, so upper case or a trailing space
// is enough to miss.
TEST(RemoteMeetingTest, UnknownSourceBecomesUnknown) {
  for (const char* source : {"linux-mic", "WIN-MIC", "mac-mic "}) {
    // dump() adds the quotes and escapes, since with_member expects JSON text and not a bare
    // string.
    EXPECT_EQ(
        RemoteMeeting::from_dict(Value::parse(with_member(kMeeting, "source", Value(source).dump().c_str()))).source,
        UNKNOWN_MEETING_SOURCE)
        << source;
  }
  // Walks the shared list itself, so a source added there is covered without touching this test.
  for (std::string_view source : KNOWN_MEETING_SOURCES) {
    // The pointer from c_str() dies with its temporary at the semicolon; json keeps the finished
    // text for the next line.
    const std::string json = with_member(kMeeting, "source", Value(std::string(source)).dump().c_str());
    EXPECT_EQ(RemoteMeeting::from_dict(Value::parse(json)).source, source);
  }
}

TEST(RemoteMeetingTest, OpaqueMembersAreRetainedButNeitherWrittenNorPrinted) {
  Value answer = Value::parse(kMeeting);
  // A bare number is enough here: envelopes are kept as they come, with no check on their JSON
  // type.
  answer["title_envelope"] = 42;
  answer["content_state"] = Value::parse(R"({"title":{"revision":3}})");
  answer["speaker_renames_envelope"] = "opaque";
  answer["title"] = "Weekly";
  answer["speaker_renames"] = Value::parse(R"({"Remote":"Dana"})");
  answer["flagged"] = true;
  const auto meeting = RemoteMeeting::from_dict(answer);
  EXPECT_EQ(meeting.title_envelope, Value(42));
  EXPECT_EQ(meeting.content_state, answer["content_state"]);
  EXPECT_EQ(meeting.speaker_renames_envelope, Value("opaque"));

  // Comparing the whole text fixes member order as well as content. Absent ended_at, folder_id and
  // deleted_at are written as null, whereas the envelopes and content_state are left out
  // altogether.
  EXPECT_EQ(meeting.to_dict().dump(),
            R"({"id":"0190a3c4-0000-7000-8000-000000000001","title":"Weekly","started_at":"2026-01-01T09:00:00Z",)"
            R"("ended_at":null,"source":"win-dual","transcript_status":"pending","notes_status":"none",)"
            R"("speaker_renames":{"Remote":"Dana"},"folder_id":null,"flagged":true,"deleted_at":null,)"
            R"("created_at":"2026-01-01T09:00:01Z","updated_at":"2026-01-01T10:00:00Z"})");

  std::ostringstream printed;
  printed << meeting;
  EXPECT_EQ(printed.str().find("opaque"), std::string::npos);
  // This works only while no other printed member contains "42"; a new id or timestamp in the base
  // text could break it.
  EXPECT_EQ(printed.str().find("42"), std::string::npos);
  // Shows that the renames do get printed, so the two checks above cannot pass merely because the
  // output is empty.
  EXPECT_NE(printed.str().find("speaker_renames={'Remote': 'Dana'}"), std::string::npos);

  // A null opaque member counts as absent.
  answer["title_envelope"] = nullptr;
  EXPECT_FALSE(RemoteMeeting::from_dict(answer).title_envelope);
}

const std::string kFolder = R"({"id":"f1","name":"Projects","created_at":"2026-01-01T00:00:00Z"})";
// Built from kFolder, so it must stay below it: globals in one source file are initialized in
// order of definition. The name stays present as null, because dropping the member is an error
// even for a sealed folder.
const std::string kSealedFolder =
    with_member(with_member(kFolder, "name", "null"), "name_envelope", R"({"v":2,"ct":"AAAA"})");

class RemoteFolderTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(RemoteFolderTest, Decodes) {
  // Passes the decoder as a callable because the subject is the free function decode_folder, not
  // RemoteFolder::from_dict.
  check_wire_case(GetParam(), [](const Value& v) { return decode_folder(v); });
}
// A folder needs either a plaintext name or an envelope, never both or neither. An empty object
// counts as an envelope, so a name plus {} is rejected, while a null envelope counts as absent.
// Null is likewise accepted for content_state and its folder_name, but not for revision or
// representation inside it.
INSTANTIATE_TEST_SUITE_P(
    Answers, RemoteFolderTest,
    ::testing::Values(WireCase{kFolder, nullptr}, WireCase{kSealedFolder, nullptr},
                      WireCase{"[]", "folder must be an object."},
                      WireCase{with_member(kFolder, "id", R"("")"), "folder.id must be a non-empty string."},
                      WireCase{with_member(kFolder, "name", nullptr), "folder.name is required (it may be null)."},
                      WireCase{with_member(kFolder, "name", R"("")"), "folder.name must be a non-empty string."},
                      WireCase{with_member(kFolder, "name", "7"), "folder.name must be a string or null."},
                      WireCase{with_member(kFolder, "created_at", nullptr),
                               "folder.created_at must be a non-empty string."},
                      WireCase{with_member(kFolder, "name", "null"),
                               "folder.name must have exactly one plaintext or sealed representation."},
                      WireCase{with_member(kFolder, "name_envelope", "{}"),
                               "folder.name must have exactly one plaintext or sealed representation."},
                      WireCase{with_member(kSealedFolder, "name_envelope", R"("sealed")"),
                               "folder.name_envelope must be an object or null."},
                      WireCase{with_member(kFolder, "name_envelope", "null"), nullptr},
                      WireCase{with_member(kFolder, "content_state", "null"), nullptr},
                      WireCase{with_member(kFolder, "content_state", "[]"), "folder.content_state must be an object."},
                      WireCase{with_member(kFolder, "content_state", R"({"folder_name":null})"), nullptr},
                      WireCase{with_member(kFolder, "content_state", R"({"folder_name":"x"})"),
                               "folder.content_state.folder_name must be an object."},
                      WireCase{with_member(kFolder, "content_state", R"({"folder_name":{"revision":null}})"),
                               "Integer response field is outside its supported range."},
                      WireCase{with_member(kFolder, "content_state", R"({"folder_name":{"revision":-1}})"),
                               "Integer response field is outside its supported range."},
                      WireCase{with_member(kFolder, "content_state", R"({"folder_name":{"representation":null}})"),
                               "folder name representation must be a string."}));

TEST(RemoteFolderTest, NameStateAndJsonForm) {
  // Gives a representation but no revision, to show that the two are read independently.
  const auto plain = decode_folder(
      Value::parse(with_member(kFolder, "content_state", R"({"folder_name":{"representation":"plaintext"}})")));
  EXPECT_EQ(plain.name, "Projects");
  EXPECT_FALSE(plain.name_revision);  // unknown, never zero
  EXPECT_EQ(plain.name_representation, "plaintext");
  // content_state is not written back, and name_envelope is omitted when absent instead of
  // appearing as null.
  EXPECT_EQ(plain.to_dict().dump(), R"({"id":"f1","name":"Projects","created_at":"2026-01-01T00:00:00Z"})");

  const auto sealed = decode_folder(Value::parse(
      with_member(kSealedFolder, "content_state", R"({"folder_name":{"revision":4,"representation":"sealed"}})")));
  EXPECT_FALSE(sealed.name);
  // An absent revision would fail here too, since an empty optional never equals a number.
  EXPECT_EQ(sealed.name_revision, 4);
  EXPECT_EQ(sealed.to_dict().dump(),
            R"({"id":"f1","name":null,"created_at":"2026-01-01T00:00:00Z","name_envelope":{"v":2,"ct":"AAAA"}})");
  // The written form must itself satisfy the one-representation rule: a null name beside the
  // envelope decodes again, and the envelope survives unchanged.
  EXPECT_EQ(RemoteFolder::from_dict(sealed.to_dict()).name_envelope, sealed.name_envelope);

  std::ostringstream printed;
  // Both records go into one stream, so the searches below cover the plaintext name and the
  // envelope content together.
  printed << plain << sealed;
  EXPECT_EQ(printed.str().find("Projects"), std::string::npos);
  EXPECT_EQ(printed.str().find("AAAA"), std::string::npos);
}

TEST(RemoteFolderTest, FolderListAnswer) {
  EXPECT_EQ(decode_folders_response(Value::parse(R"({"folders":[]})")).size(), 0u);
  EXPECT_EQ(decode_folders_response(Value::parse(R"({"folders":[)" + kFolder + "," + kSealedFolder + "]}")).size(), 2u);
  check_wire_case({"[]", "folder-list response must be an object."},
                  [](const Value& v) { return decode_folders_response(v); });
  // The list is mandatory here, whereas a sync page may leave out its folders.
  check_wire_case({"{}", "folders must be a list."}, [](const Value& v) { return decode_folders_response(v); });
  // One bad entry fails the whole list, even after a good one. The second folder lacks both name
  // and created_at, and the name is reported, so it is checked first.
  check_wire_case({R"({"folders":[)" + kFolder + R"(,{"id":"f2"}]})", "folder.name is required (it may be null)."},
                  [](const Value& v) { return decode_folders_response(v); });
}

// Used only inside the full page below, where it has to decode as a valid note style.
const std::string kStyle = R"({"id":"s1","name":"Brief","instructions":"Keep it short.",
  "updated_at":"2026-01-01T00:00:00Z","is_default":false,"built_in":true})";

// Starts from the smallest valid page, a lone cursor, and sets one member. The value is JSON text,
// so a string needs its own quotes, as in R"("f1")".
std::string page(const char* key, const char* json_value) { return with_member(R"({"cursor":"c1"})", key, json_value); }

class SyncPageTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(SyncPageTest, Decodes) { check_wire_case<SyncPage>(GetParam()); }
// Lists, deleted and has_more may be missing, but an explicit null is an error for each one tried
// here. The final row has a bad meeting entry and a folders value that is no list; the folders
// message wins, so the container is checked before meeting entries are decoded.
INSTANTIATE_TEST_SUITE_P(
    Answers, SyncPageTest,
    ::testing::Values(
        WireCase{R"({"cursor":"c1"})", nullptr}, WireCase{"{}", "cursor must be a non-empty string."},
        WireCase{page("meetings", "null"), "meetings must be a list."},
        WireCase{page("meetings", "[1]"), "meeting must be an object."},
        WireCase{page("note_styles", "{}"), "note_styles must be a list."},
        WireCase{page("note_styles", "[null]"), "note style must be an object."},
        WireCase{page("folders", R"("f1")"), "folders must be a list."},
        WireCase{page("folders", "[[]]"), "folder must be an object."},
        WireCase{page("deleted", "[]"), "deleted must be an object."},
        WireCase{page("deleted", "null"), "deleted must be an object."},
        WireCase{page("deleted", R"({"meetings":null})"), "deleted.meetings must be a list."},
        WireCase{page("deleted", R"({"note_styles":[""]})"), "deleted style id must be a non-empty string."},
        WireCase{page("deleted", R"({"folders":[3]})"), "deleted folder id must be a non-empty string."},
        WireCase{page("deleted", R"({"meetings":["m1"],"note_styles":[],"folders":["f1"]})"), nullptr},
        WireCase{page("has_more", "null"), "has_more must be a boolean."},
        WireCase{page("has_more", "0"), "has_more must be a boolean."},
        // One malformed entry fails the whole page.
        WireCase{page("meetings", ("[" + kMeeting + "," + with_member(kMeeting, "flagged", "null") + "]").c_str()),
                 "meeting.flagged must be a boolean."},
        // The lists and the deleted object are checked before the cursor.
        WireCase{with_member(R"({})", "deleted", "[]"), "deleted must be an object."},
        WireCase{with_member(R"({"meetings":[1]})", "folders", "7"), "folders must be a list."}));

TEST(SyncPageTest, DecodesAPageAndWritesItBack) {
  // The deleted object names only meetings, leaving its other two lists to their defaults.
  const std::string answer = R"({"cursor":"0190a3c4-0000-7000-8000-0000000000ff","meetings":[)" + kMeeting +
                             R"(],"note_styles":[)" + kStyle + R"(],"folders":[)" + kFolder +
                             R"(],"deleted":{"meetings":["m0"]},"has_more":true})";
  const auto decoded = SyncPage::from_dict(Value::parse(answer));
  ASSERT_EQ(decoded.meetings.size(), 1u);
  ASSERT_EQ(decoded.note_styles.size(), 1u);
  ASSERT_EQ(decoded.folders.size(), 1u);
  EXPECT_EQ(decoded.deleted.meetings, std::vector<std::string>{"m0"});
  EXPECT_TRUE(decoded.deleted.folders.empty());
  EXPECT_TRUE(decoded.has_more);

  const Value form = decoded.to_dict();
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison checks sequence too: cursor comes
  // first in the input but fifth in the written form.
  for (const auto& [key, value] : form.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"meetings", "note_styles", "folders", "deleted", "cursor", "has_more"}));
  // All three deletion lists are written, even the two that the input left out.
  EXPECT_EQ(form["deleted"].dump(), R"({"meetings":["m0"],"note_styles":[],"folders":[]})");
  // The written form has more members than the input, yet must decode to an equal page, so filling
  // in defaults changes nothing.
  EXPECT_EQ(SyncPage::from_dict(form), decoded);

  const auto minimal = SyncPage::from_dict(Value::parse(R"({"cursor":"c1"})"));
  EXPECT_FALSE(minimal.has_more);
  EXPECT_TRUE(minimal.meetings.empty());
  // A page without a deleted object equals one with no deletions, so callers cannot tell the two
  // apart.
  EXPECT_EQ(minimal.deleted, SyncDeletions{});
}

}  // namespace
}  // namespace elvarin::api
