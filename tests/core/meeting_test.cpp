// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/meeting.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/folder.h"
#include "core/notes.h"
#include "core/transcript.h"

namespace elvarin::core {
namespace {

using json::Value;

std::vector<std::string> keys_of(const Value& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

Meeting full_meeting() {
  Meeting m;
  m.id = "01890a5d-ac96-774b-bcce-b302099a8057";
  m.title = "Réunion d'équipe — 週次";
  m.started_at = "2024-06-11T09:00:00+02:00";
  m.ended_at = "2024-06-11T09:45:30+02:00";
  m.source = "microphone+system";
  m.notes_mode = "cloud";
  m.transcript.language = "fr";
  m.transcript.duration = 2730.5;
  m.transcript.segments = {Segment("You", 0.0, 4.25, "  Bonjour à tous  "),
                           Segment("Remote", 4.25, 9.5, "Ça va? Très bien 😀")};
  Notes notes;
  notes.title = "Hebdo";
  notes.summary = "Résumé: livraison prévue vendredi.";
  notes.key_points = {"Livraison", "Budget ½"};
  notes.action_items = {ActionItem{"Préparer la démo", "Zoë", "vendredi"},
                        ActionItem{"Relire", std::nullopt, std::nullopt}};
  notes.decisions = {"Go"};
  notes.questions_and_answers = {QA{"Qui teste?", "Ana", "Zoë", std::nullopt}};
  notes.follow_ups = {"Point lundi"};
  notes.participants = {"Zoë", "Ana"};
  m.notes = notes;
  m.speaker_renames = {{"Remote", "Zoë"}, {"You", "Ana"}};
  m.flagged = true;
  m.folder_id = "01890a5d-ac96-774b-bcce-b302099a8058";
  m.trashed_at = "2024-06-12T10:00:00Z";
  m.transcript_provider = "provider-x";
  m.notes_model = "model-y";
  m.notes_usage = NotesUsage{"flex", "default"};
  m.notes_style_id = "01890a5d-ac96-774b-bcce-b302099a8059";
  m.notes_generated_at = "2024-06-11T10:00:00Z";
  m.server_updated_at = "2024-06-11T10:00:01Z";
  m.revision = 42;
  m.representation = "sealed";
  return m;
}

Value minimal_meeting_form() {
  return Value{{"id", "m1"},
               {"title", "t"},
               {"started_at", "s"},
               {"ended_at", "e"},
               {"source", "mic"},
               {"notes_mode", "cloud"},
               {"transcript", Value{{"language", "en"}, {"duration", 1}}}};
}

TEST(MeetingTest, SegmentTextIsCleanedOnEveryConstructionOnly) {
  Segment direct("You", 0, 1, "  hello  ");
  EXPECT_EQ(direct.text, "hello");
  const Segment read =
      Segment::from_dict(Value{{"speaker", "You"}, {"start", 0}, {"end", 1}, {"text", std::string(50, '.')}});
  EXPECT_EQ(read.text, "");
  direct.text = "  later  ";
  EXPECT_EQ(direct.text, "  later  ");
  EXPECT_EQ(Segment(direct).text, "  later  ");
}

TEST(MeetingTest, NumbersOfAnyJsonKindBecomeDoubles) {
  const Segment s = Segment::from_dict(Value{{"speaker", "S"}, {"start", 2}, {"end", 3.5}, {"text", "x"}});
  EXPECT_EQ(s.start, 2.0);
  EXPECT_EQ(s.end, 3.5);
  EXPECT_TRUE(s.to_dict()["start"].is_number_float());
  const Transcript t = Transcript::from_dict(Value{{"language", "en"}, {"duration", 7u}});
  EXPECT_EQ(t.duration, 7.0);
  EXPECT_TRUE(t.segments.empty());
  EXPECT_TRUE(t.to_dict()["duration"].is_number_float());
}

TEST(MeetingTest, DictionaryKeysAreInTheStoredOrder) {
  const Meeting m = full_meeting();
  EXPECT_EQ(keys_of(m.transcript.segments[0].to_dict()), (std::vector<std::string>{"speaker", "start", "end", "text"}));
  EXPECT_EQ(keys_of(m.transcript.to_dict()), (std::vector<std::string>{"segments", "language", "duration"}));
  EXPECT_EQ(keys_of(m.notes->action_items[0].to_dict()), (std::vector<std::string>{"description", "owner", "due"}));
  EXPECT_EQ(keys_of(m.notes->questions_and_answers[0].to_dict()),
            (std::vector<std::string>{"question", "answer", "asked_by", "answered_by"}));
  EXPECT_EQ(keys_of(m.notes->to_dict()),
            (std::vector<std::string>{"title", "summary", "key_points", "action_items", "decisions",
                                      "questions_and_answers", "follow_ups", "participants"}));
  const std::vector<std::string> meeting_keys{"id",
                                              "title",
                                              "started_at",
                                              "ended_at",
                                              "source",
                                              "notes_mode",
                                              "transcript",
                                              "notes",
                                              "speaker_renames",
                                              "flagged",
                                              "folder_id",
                                              "trashed_at",
                                              "transcript_provider",
                                              "notes_model",
                                              "notes_usage",
                                              "notes_style_id",
                                              "notes_generated_at",
                                              "server_updated_at",
                                              "revision",
                                              "representation"};
  EXPECT_EQ(keys_of(m.to_dict()), meeting_keys);
  EXPECT_EQ(keys_of(m.to_dict()["notes_usage"]), (std::vector<std::string>{"requested_service_tier", "service_tier"}));
}

TEST(MeetingTest, MinimalMeetingWritesAllTwentyKeysWithNulls) {
  const Meeting m = Meeting::from_dict(minimal_meeting_form());
  const Value form = m.to_dict();
  ASSERT_EQ(form.size(), 20u);
  for (const char* key : {"notes", "folder_id", "trashed_at", "transcript_provider", "notes_model", "notes_usage",
                          "notes_style_id", "notes_generated_at", "server_updated_at", "revision", "representation"}) {
    EXPECT_TRUE(form[key].is_null()) << key;
  }
  EXPECT_EQ(form["speaker_renames"], Value::object());
  EXPECT_EQ(form["flagged"], false);
  EXPECT_EQ(form["transcript"]["segments"], Value::array());
}

TEST(MeetingTest, FullMeetingRoundTripsThroughItsSerializedForm) {
  const Meeting m = full_meeting();
  EXPECT_EQ(Meeting::from_dict(m.to_dict()), m);
  const Value reparsed = Value::parse(m.to_dict().dump());
  EXPECT_EQ(Meeting::from_dict(reparsed), m);
  EXPECT_EQ(reparsed["transcript"]["segments"][0]["text"], "Bonjour à tous");
  EXPECT_EQ(reparsed["notes"]["action_items"][0]["owner"], "Zoë");
  EXPECT_EQ(reparsed["speaker_renames"]["Remote"], "Zoë");
}

TEST(MeetingTest, NotesMissingOrNullIsAbsent) {
  Value form = minimal_meeting_form();
  EXPECT_FALSE(Meeting::from_dict(form).notes.has_value());
  form["notes"] = nullptr;
  EXPECT_FALSE(Meeting::from_dict(form).notes.has_value());
  form["notes"] = Value{{"title", "T"}, {"summary", "S"}};
  const Meeting m = Meeting::from_dict(form);
  ASSERT_TRUE(m.notes.has_value());
  EXPECT_EQ(m.notes->title, "T");
  EXPECT_TRUE(m.notes->key_points.empty());
  EXPECT_TRUE(m.notes->action_items.empty());
}

struct UsageCase {
  const char* name;
  Value usage;  // the member as stored; discarded means "no such key"
  std::optional<NotesUsage> expected;
};
void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class NotesUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(NotesUsageTest, ReadsLeniently) {
  Value form = minimal_meeting_form();
  if (!GetParam().usage.is_discarded()) form["notes_usage"] = GetParam().usage;
  const Meeting m = Meeting::from_dict(form);
  EXPECT_EQ(m.notes_usage, GetParam().expected);
  if (m.notes_usage) {
    EXPECT_EQ(m.to_dict()["notes_usage"].size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meeting, NotesUsageTest,
    ::testing::Values(UsageCase{"Missing", Value(Value::value_t::discarded), std::nullopt},
                      UsageCase{"Null", nullptr, std::nullopt}, UsageCase{"String", "flex", std::nullopt},
                      UsageCase{"Array", Value::array({"flex", "default"}), std::nullopt},
                      UsageCase{"Number", 3, std::nullopt},
                      UsageCase{"NonTextTierAndExtraKey", Value{{"service_tier", 5}, {"extra", "x"}}, NotesUsage{}},
                      UsageCase{"EmptyObject", Value::object(), NotesUsage{}},
                      UsageCase{"BothTexts",
                                Value{{"requested_service_tier", "flex"}, {"service_tier", "default"}, {"x", 1}},
                                NotesUsage{"flex", "default"}},
                      UsageCase{"OneText", Value{{"requested_service_tier", "flex"}, {"service_tier", nullptr}},
                                NotesUsage{"flex", std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlagCase {
  const char* name;
  Value flagged;
  bool expected;
};
void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

class FlaggedTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlaggedTest, AnyValueIsATruthValue) {
  Value form = minimal_meeting_form();
  if (!GetParam().flagged.is_discarded()) form["flagged"] = GetParam().flagged;
  EXPECT_EQ(Meeting::from_dict(form).flagged, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Meeting, FlaggedTest,
    ::testing::Values(FlagCase{"Missing", Value(Value::value_t::discarded), false}, FlagCase{"Null", nullptr, false},
                      FlagCase{"False", false, false}, FlagCase{"True", true, true}, FlagCase{"Zero", 0, false},
                      FlagCase{"One", 1, true}, FlagCase{"ZeroFloat", 0.0, false}, FlagCase{"HalfFloat", 0.5, true},
                      FlagCase{"EmptyText", "", false}, FlagCase{"TextFalseIsTrue", "false", true},
                      FlagCase{"EmptyArray", Value::array(), false}, FlagCase{"ArrayOfZero", Value::array({0}), true},
                      FlagCase{"EmptyObject", Value::object(), false}, FlagCase{"Object", Value{{"a", 1}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingTest, RevisionIsAnIntegerOrAbsent) {
  Value form = minimal_meeting_form();
  form["revision"] = 7;
  EXPECT_EQ(Meeting::from_dict(form).revision, 7);
  form["revision"] = 0;
  EXPECT_EQ(Meeting::from_dict(form).revision, 0);
  form["revision"] = nullptr;
  EXPECT_EQ(Meeting::from_dict(form).revision, std::nullopt);
  for (const Value& bad : {Value(7.0), Value(true), Value("7"), Value(9223372036854775808ull)}) {
    form["revision"] = bad;
    try {
      (void)Meeting::from_dict(form);
      ADD_FAILURE() << bad.dump();
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Meeting field \"revision\" has the wrong type.");
    }
  }
}

// One complete form of each record, and the keys its reader requires.
struct RecordForm {
  const char* record;
  Value form;
  std::vector<std::string> required;
  std::function<void(const Value&)> read;
};

std::vector<RecordForm> record_forms() {
  const Meeting m = full_meeting();
  return {
      {"Segment",
       m.transcript.segments[0].to_dict(),
       {"speaker", "start", "end", "text"},
       [](const Value& v) { (void)Segment::from_dict(v); }},
      {"Transcript",
       m.transcript.to_dict(),
       {"language", "duration"},
       [](const Value& v) { (void)Transcript::from_dict(v); }},
      {"ActionItem",
       m.notes->action_items[0].to_dict(),
       {"description"},
       [](const Value& v) { (void)ActionItem::from_dict(v); }},
      {"QA", m.notes->questions_and_answers[0].to_dict(), {"question"}, [](const Value& v) { (void)QA::from_dict(v); }},
      {"Notes", m.notes->to_dict(), {"title", "summary"}, [](const Value& v) { (void)Notes::from_dict(v); }},
      {"Meeting",
       m.to_dict(),
       {"id", "title", "started_at", "ended_at", "source", "notes_mode", "transcript"},
       [](const Value& v) { (void)Meeting::from_dict(v); }},
      {"Folder",
       Folder{"f1", "Clients", "2024-01-01T00:00:00Z", 3, "sealed"}.to_dict(),
       {"id", "name", "created_at"},
       [](const Value& v) { (void)Folder::from_dict(v); }},
  };
}

TEST(MeetingTest, MissingRequiredKeyIsAKeyErrorNamingTheKey) {
  for (const RecordForm& r : record_forms()) {
    ASSERT_NO_THROW(r.read(r.form)) << r.record;
    for (const std::string& key : r.required) {
      Value form = r.form;
      form.erase(key);
      try {
        r.read(form);
        ADD_FAILURE() << r.record << " accepted a form without " << key;
      } catch (const KeyError& e) {
        EXPECT_EQ(e.message(), std::string(r.record) + " dictionary form lacks the key \"" + key + "\".");
      }
    }
  }
}

TEST(MeetingTest, OptionalKeysMayAllBeMissing) {
  for (const RecordForm& r : record_forms()) {
    Value form = Value::object();
    for (const std::string& key : r.required) form[key] = r.form[key];
    EXPECT_NO_THROW(r.read(form)) << r.record;
  }
}

TEST(MeetingTest, NonObjectFormIsAValueError) {
  for (const RecordForm& r : record_forms()) {
    for (const Value& bad : {Value(nullptr), Value::array(), Value("x")}) {
      try {
        r.read(bad);
        ADD_FAILURE() << r.record;
      } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), std::string(r.record) + " dictionary form is not a JSON object.");
      }
    }
  }
}

struct WrongTypeCase {
  const char* name;
  std::string record;
  std::function<Value()> form;
  std::string key;
};
void PrintTo(const WrongTypeCase& c, std::ostream* out) { *out << c.name; }

class WrongTypeTest : public ::testing::TestWithParam<WrongTypeCase> {};

TEST_P(WrongTypeTest, IsAValueErrorNamingTheField) {
  const WrongTypeCase& c = GetParam();
  try {
    const Value form = c.form();
    if (c.record == "Segment") (void)Segment::from_dict(form);
    if (c.record == "Transcript") (void)Transcript::from_dict(form);
    if (c.record == "Notes") (void)Notes::from_dict(form);
    if (c.record == "Meeting") (void)Meeting::from_dict(form);
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), c.record + " field \"" + c.key + "\" has the wrong type.");
  }
}

Value meeting_with(const char* key, Value value) {
  Value form = minimal_meeting_form();
  form[key] = std::move(value);
  return form;
}

INSTANTIATE_TEST_SUITE_P(
    Meeting, WrongTypeTest,
    ::testing::Values(WrongTypeCase{"BoolStartIsNotANumber", "Segment",
                                    [] {
                                      return Value{{"speaker", "S"}, {"start", true}, {"end", 1}, {"text", "x"}};
                                    },
                                    "start"},
                      WrongTypeCase{"TextEnd", "Segment",
                                    [] {
                                      return Value{{"speaker", "S"}, {"start", 0}, {"end", "1"}, {"text", "x"}};
                                    },
                                    "end"},
                      WrongTypeCase{"NumericSpeaker", "Segment",
                                    [] {
                                      return Value{{"speaker", 1}, {"start", 0}, {"end", 1}, {"text", "x"}};
                                    },
                                    "speaker"},
                      WrongTypeCase{"NullDuration", "Transcript",
                                    [] {
                                      return Value{{"language", "en"}, {"duration", nullptr}};
                                    },
                                    "duration"},
                      WrongTypeCase{"SegmentsNotAnArray", "Transcript",
                                    [] {
                                      return Value{{"language", "en"}, {"duration", 1}, {"segments", "x"}};
                                    },
                                    "segments"},
                      WrongTypeCase{"KeyPointOfWrongType", "Notes",
                                    [] {
                                      return Value{{"title", "t"}, {"summary", "s"}, {"key_points", {1}}};
                                    },
                                    "key_points"},
                      WrongTypeCase{"NumericTitle", "Meeting", [] { return meeting_with("title", 5); }, "title"},
                      WrongTypeCase{"NullId", "Meeting", [] { return meeting_with("id", nullptr); }, "id"},
                      WrongTypeCase{"NumericFolderId", "Meeting", [] { return meeting_with("folder_id", 5); },
                                    "folder_id"},
                      WrongTypeCase{"RenamesNotAnObject", "Meeting",
                                    [] { return meeting_with("speaker_renames", Value::array()); }, "speaker_renames"},
                      WrongTypeCase{"RenameToANumber", "Meeting",
                                    [] {
                                      return meeting_with("speaker_renames", Value{{"You", 1}});
                                    },
                                    "speaker_renames"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeetingTest, NullSpeakerRenamesAndListsReadAsEmpty) {
  Value form = minimal_meeting_form();
  form["speaker_renames"] = nullptr;
  form["transcript"]["segments"] = nullptr;
  const Meeting m = Meeting::from_dict(form);
  EXPECT_TRUE(m.speaker_renames.empty());
  EXPECT_TRUE(m.transcript.segments.empty());
}

TEST(FolderTest, RoundTripLosesNameRevisionAndRepresentation) {
  const Folder f{"f1", "Kunden – Ärger", "2024-01-01T00:00:00Z", 3, "sealed"};
  EXPECT_EQ(keys_of(f.to_dict()), (std::vector<std::string>{"id", "name", "created_at"}));
  const Folder back = Folder::from_dict(f.to_dict());
  EXPECT_EQ(back.id, f.id);
  EXPECT_EQ(back.name, f.name);
  EXPECT_EQ(back.created_at, f.created_at);
  EXPECT_EQ(back.name_revision, std::nullopt);
  EXPECT_EQ(back.name_representation, std::nullopt);
  // Equality compares all five fields, not the dictionary forms.
  EXPECT_NE(back, f);
  Folder revision_zero = back;
  revision_zero.name_revision = 0;
  EXPECT_NE(revision_zero, back);
}

TEST(FolderTest, ExtraKeysInTheFormAreNotRead) {
  const Folder f = Folder::from_dict(
      Value{{"id", "f1"}, {"name", "n"}, {"created_at", "c"}, {"name_revision", 4}, {"name_representation", "sealed"}});
  EXPECT_EQ(f.name_revision, std::nullopt);
  EXPECT_EQ(f.name_representation, std::nullopt);
}

TEST(FolderTest, PrintedFormLeavesOutTheName) {
  std::ostringstream out;
  out << Folder{"f1", "Secret project", "2024-01-01T00:00:00Z", 2, "plaintext"};
  EXPECT_EQ(out.str(),
            "Folder(id=f1, created_at=2024-01-01T00:00:00Z, name_revision=2, "
            "name_representation=plaintext)");
  EXPECT_EQ(out.str().find("Secret"), std::string::npos);
}

}  // namespace
}  // namespace elvarin::core
