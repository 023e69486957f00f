// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "api/routes/content_keys.h"
#include "api/routes/content_routes.h"
#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "core/uuid7.h"
#include "meeting_routes_fakes_test.h"
#include "support/scoped_time_zone.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::api {
namespace {

using core::json::Value;

const char* const kMeetingJson = R"({"id": "m-1", "started_at": "2025-01-02T03:04:05+00:00", "source": "win-dual",
  "created_at": "2025-01-02T03:04:05+00:00", "updated_at": "2025-01-02T03:04:05+00:00"})";

Value meeting_answer() { return Value::parse(kMeetingJson); }

class ContentRoutesTest : public ::testing::Test {
 protected:
  ContentRoutes routes() { return ContentRoutes(fake.context()); }
  const ContentRequest& last() const { return fake.sender.sent.back(); }
  std::string body() const { return last().options.json->dump(); }
  std::string query() const {
    std::string out;
    for (const auto& [name, value] : std::get<sealing::QueryPairs>(*last().options.params)) {
      out += (out.empty() ? "" : "&") + name + "=" + value;
    }
    return out;
  }

  FakeContext fake;
};

TEST_F(ContentRoutesTest, CreateSendsTheFiveMembersWithAnAbsentTitleAsNull) {
  const test_support::ScopedTimeZone zone("<+02>-2");
  fake.sender.script = {ok(meeting_answer(), 201)};
  NewMeeting meeting{"m-1", "2025-01-02T03:04:05", "win-dual", std::nullopt, true, std::nullopt};
  const RemoteMeeting created = routes().create_meeting(meeting, 41);
  EXPECT_EQ(created.id, "m-1");
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().path, "/v1/meetings");
  EXPECT_EQ(body(), R"({"id":"m-1","started_at":"2025-01-02T03:04:05+02:00","source":"win-dual",)"
                    R"("title":null,"participant_notification_confirmed":true})");
  EXPECT_EQ(last().options.credential_boundary, 41u);

  meeting.title = "Standup";
  meeting.started_at = "2025-01-02T03:04:05Z";
  meeting.capture_started = false;
  fake.sender.script = {ok(meeting_answer())};
  routes().create_meeting(meeting);
  EXPECT_EQ(body(), R"({"id":"m-1","started_at":"2025-01-02T03:04:05Z","source":"win-dual",)"
                    R"("title":"Standup","participant_notification_confirmed":true,"capture_started":false})");
  EXPECT_FALSE(last().options.credential_boundary.has_value());
}

TEST_F(ContentRoutesTest, UpdateSendsExactlyTheNamedFields) {
  const test_support::ScopedTimeZone zone("<+02>-2");
  struct Row {
    std::function<void(MeetingPatch&)> name;
    const char* body;
  };
  const Row rows[] = {
      {[](MeetingPatch&) {}, "{}"},
      {[](MeetingPatch& p) { p.folder_id = core::Field<std::string>::null(); }, R"({"folder_id":null})"},
      {[](MeetingPatch& p) { p.title = core::Field<std::string>::null(); }, R"({"title":null})"},
      {[](MeetingPatch& p) { p.ended_at = std::string("2025-01-02T04:00:00"); },
       R"({"ended_at":"2025-01-02T04:00:00+02:00"})"},
      {[](MeetingPatch& p) {
         p.flagged = true;
         p.title = std::string("Zoë");
         p.speaker_renames = std::map<std::string, std::string>{{"S1", "Ada"}};
         p.folder_id = std::string("f-1");
       },
       R"({"title":"Zoë","speaker_renames":{"S1":"Ada"},"flagged":true,"folder_id":"f-1"})"},
  };
  for (const Row& row : rows) {
    MeetingPatch patch;
    row.name(patch);
    fake.sender.script = {ok(meeting_answer())};
    routes().update_meeting("m-1", patch, 9);
    EXPECT_EQ(last().method, "PATCH");
    EXPECT_EQ(last().path, "/v1/meetings/m-1");
    EXPECT_EQ(Value::parse(body()).dump(), Value::parse(row.body).dump());
    EXPECT_EQ(last().options.credential_boundary, 9u);
  }
}

TEST_F(ContentRoutesTest, BodylessRoutesUseTheirMethodAndEncodedPath) {
  struct Row {
    std::function<void(ContentRoutes&)> call;
    Value answer;
    const char* method;
    const char* path;
  };
  const Value transcript = Value::parse(R"({"segments": [], "status": "final"})");
  const Value notes = Value::parse(
      R"({"notes": {"title": "", "summary": "", "key_points": [], "action_items": [], "decisions": [],
                    "questions_and_answers": [], "follow_ups": [], "participants": []},
          "model": "m", "generated_at": "2025-01-02T03:04:05+00:00"})");
  const Row rows[] = {
      {[](ContentRoutes& r) { r.meeting("a/b"); }, meeting_answer(), "GET", "/v1/meetings/a%2Fb"},
      {[](ContentRoutes& r) { r.raw_meeting("m-1", 3); }, meeting_answer(), "GET", "/v1/meetings/m-1"},
      {[](ContentRoutes& r) { r.meetings(); }, Value::array(), "GET", "/v1/meetings"},
      {[](ContentRoutes& r) { r.move_meeting_to_trash("m-1"); }, Value(), "DELETE", "/v1/meetings/m-1"},
      {[](ContentRoutes& r) { r.restore_meeting("m-1"); }, meeting_answer(), "POST", "/v1/meetings/m-1/restore"},
      {[](ContentRoutes& r) { r.delete_meeting_permanently("m-1"); }, Value(), "DELETE", "/v1/meetings/m-1/permanent"},
      {[](ContentRoutes& r) { r.delete_all_meetings(); }, Value(), "DELETE", "/v1/meetings"},
      {[](ContentRoutes& r) { r.transcript("m-1"); }, transcript, "GET", "/v1/meetings/m-1/transcript"},
      {[](ContentRoutes& r) { r.notes("m-1"); }, notes, "GET", "/v1/meetings/m-1/notes"},
      {[](ContentRoutes& r) { r.note_styles(); }, Value{{"styles", Value::array()}}, "GET", "/v1/note-styles"},
      {[](ContentRoutes& r) { r.delete_note_style("s 1"); }, Value(), "DELETE", "/v1/note-styles/s%201"},
      {[](ContentRoutes& r) { r.folders(); }, Value{{"folders", Value::array()}}, "GET", "/v1/folders"},
      {[](ContentRoutes& r) { r.delete_folder("f-1"); }, Value(), "DELETE", "/v1/folders/f-1"},
  };
  for (const Row& row : rows) {
    fake.sender.script = {row.answer.is_null() ? ok(Value::object(), 204) : ok(row.answer)};
    ContentRoutes r = routes();
    row.call(r);
    EXPECT_EQ(last().method, row.method) << row.path;
    EXPECT_EQ(last().path, row.path);
    EXPECT_FALSE(last().options.json.has_value()) << row.path;
    EXPECT_TRUE(last().options.headers.empty()) << row.path;
  }
  EXPECT_EQ(fake.sender.sent[1].options.credential_boundary, 3u);
}

TEST_F(ContentRoutesTest, IdentifiersThatAreNotPathSegmentsFailBeforeSending) {
  EXPECT_THROW(routes().meeting(".."), core::ValueError);
  EXPECT_THROW(routes().delete_folder(""), core::ValueError);
  EXPECT_TRUE(fake.sender.sent.empty());
}

TEST_F(ContentRoutesTest, MeetingsDecodeEntryByEntryAndRefuseOtherShapes) {
  fake.sender.script = {ok(Value::array({meeting_answer(), meeting_answer()}))};
  EXPECT_EQ(routes().meetings().size(), 2u);
  fake.sender.script = {ok(Value{{"meetings", Value::array()}})};
  try {
    routes().meetings();
    ADD_FAILURE() << "accepted";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "meetings must be a list.");
  }
  fake.sender.script = {ok(Value::array())};
  EXPECT_THROW(routes().meeting("m-1"), core::ValueError);  // an answer of the wrong shape
}

TEST_F(ContentRoutesTest, TranscribeKeyIsBoundToMeetingAndBody) {
  fake.sender.fallback = ok(Value{{"job_id", "j-1"}, {"status", "pending"}});
  TranscribeOptions options;
  options.vocabulary = {"Zoë", "Ada"};
  options.language = "fr";
  const JobHandle job = routes().transcribe("m-1", options);
  EXPECT_EQ(job.status, "pending");
  EXPECT_EQ(last().path, "/v1/meetings/m-1/transcribe");
  EXPECT_EQ(body(), R"({"vocabulary":["Zoë","Ada"],"language":"fr"})");
  // Sorted keys, no spaces, non-ASCII as itself.
  const std::string expected =
      "transcribe-v1-" + sha256_hex(R"({"body":{"language":"fr","vocabulary":["Zoë","Ada"]},"scope":"m-1"})");
  ASSERT_EQ(last().options.headers.size(), 1u);
  EXPECT_EQ(last().options.headers[0].name, "Idempotency-Key");
  EXPECT_EQ(last().options.headers[0].value, expected);

  routes().transcribe("m-1", options);
  EXPECT_EQ(last().options.headers[0].value, expected);
  routes().transcribe("m-2", options);
  EXPECT_NE(last().options.headers[0].value, expected);

  TranscribeOptions automatic;
  routes().transcribe("m-1", automatic);
  EXPECT_EQ(body(), R"({"vocabulary":[],"language":null})");

  automatic.idempotency_key = "caller-key";
  routes().transcribe("m-1", automatic);
  EXPECT_EQ(last().options.headers[0].value, "caller-key");
}

TEST_F(ContentRoutesTest, TranscribeRepairCarriesBothMembersAndRetries) {
  fake.sender.script = {refuse(503), ok(Value{{"job_id", "j-1"}, {"status", "pending"}})};
  TranscribeOptions options;
  options.recover_empty_final = true;
  options.recovery_audio_sha256 = std::string(64, 'a');
  routes().transcribe("m-1", options);
  EXPECT_EQ(body(), R"({"vocabulary":[],"language":null,"recover_empty_final":true,"recovery_audio_sha256":")" +
                        std::string(64, 'a') + "\"}");
  EXPECT_EQ(fake.sender.sent.size(), 2u);
  EXPECT_EQ(fake.waits(), std::vector<double>{0.5});
}

TEST_F(ContentRoutesTest, TranscribeArgumentsAreCheckedBeforeAnyRequest) {
  struct Row {
    bool repair;
    std::optional<std::string> digest;
    const char* message;
  };
  const Row rows[] = {
      {true, std::nullopt, "recover_empty_final and recovery_audio_sha256 must be supplied together."},
      {false, std::string(64, 'a'), "recover_empty_final and recovery_audio_sha256 must be supplied together."},
      {true, std::string(64, 'A'), "recovery_audio_sha256 must be 64 lowercase hexadecimal characters."},
      {true, std::string(63, 'a'), "recovery_audio_sha256 must be 64 lowercase hexadecimal characters."},
      {true, std::string(63, 'a') + "g", "recovery_audio_sha256 must be 64 lowercase hexadecimal characters."},
  };
  for (const Row& row : rows) {
    TranscribeOptions options;
    options.recover_empty_final = row.repair;
    options.recovery_audio_sha256 = row.digest;
    try {
      routes().transcribe("m-1", options);
      ADD_FAILURE() << "sent";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
  EXPECT_TRUE(fake.sender.sent.empty());
}

TEST_F(ContentRoutesTest, GenerateNotesLeavesOutAbsentMembersWithAFreshKeyEachCall) {
  fake.sender.fallback = ok(Value{{"job_id", "j-2"}, {"status", "generating"}});
  EXPECT_EQ(routes().generate_notes("m-1").status, "generating");
  EXPECT_EQ(body(), "{}");
  const std::string first = last().options.headers.at(0).value;
  NotesOptions options;
  options.style_id = "s-1";
  options.model = "fast";
  routes().generate_notes("m-1", options);
  EXPECT_EQ(body(), R"({"style_id":"s-1","model":"fast"})");
  const std::string second = last().options.headers.at(0).value;
  EXPECT_EQ(last().options.headers.at(0).name, "Idempotency-Key");
  EXPECT_TRUE(core::is_uuid7(first));
  EXPECT_TRUE(core::is_uuid7(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(fake.sender.sent.size(), 2u);  // never retried
}

TEST_F(ContentRoutesTest, PlaintextReadsRefuseSealedBodies) {
  const auto check_sealed = [&](const std::function<void()>& read) {
    try {
      read();
      ADD_FAILURE() << "decoded";
    } catch (const ContentSealedError& e) {
      EXPECT_EQ(e.code(), "content_sealed");
      EXPECT_EQ(e.status(), 409);
      EXPECT_EQ(e.detail(), "This content is stored with zero-access encryption.");
    }
  };
  fake.sender.script = {ok(Value{{"representation", "sealed"}, {"envelope", Value::object()}})};
  check_sealed([&] { routes().transcript("m-1"); });
  fake.sender.script = {ok(Value{{"representation", "sealed"}})};
  check_sealed([&] { routes().notes("m-1"); });

  fake.sender.script = {ok(Value{{"representation", "plaintext"}, {"status", "final"}, {"segments", Value::array()}}),
                        ok(Value{{"status", "final"}, {"segments", Value::array()}})};
  EXPECT_TRUE(routes().transcript("m-1").is_final());
  EXPECT_TRUE(routes().transcript("m-1").is_final());

  fake.sender.script = {refuse(404)};
  EXPECT_THROW(routes().notes("m-1"), NotFoundError);
}

TEST_F(ContentRoutesTest, CorrectionsSendSegmentIndicesAndText) {
  fake.sender.script = {ok(Value{{"segments", Value::array()}})};
  routes().correct_transcript("m-1", {{{0, 2}, "Hello"}, {{5}, ""}}, 12);
  EXPECT_EQ(last().method, "PATCH");
  EXPECT_EQ(last().path, "/v1/meetings/m-1/transcript");
  EXPECT_EQ(body(), R"({"corrections":[{"segment_indices":[0,2],"text":"Hello"},{"segment_indices":[5],"text":""}]})");
  EXPECT_EQ(last().options.credential_boundary, 12u);
}

TEST_F(ContentRoutesTest, NoteStyleBodies) {
  const Value style = Value::parse(R"({"id": "s-1", "name": "Brief", "instructions": "Short.", "is_default": false,
                                      "built_in": false, "updated_at": "2025-01-02T03:04:05+00:00"})");
  const Value draft = Value{{"name", "Brief"}, {"instructions", "Short."}, {"model", "m"}};
  fake.sender.script = {ok(draft), ok(draft), ok(style), ok(style)};
  routes().generate_note_style("Short notes", std::nullopt, 5);
  EXPECT_EQ(last().path, "/v1/note-styles/generate");
  EXPECT_EQ(body(), R"({"description":"Short notes","sample_notes":null})");
  EXPECT_EQ(last().options.credential_boundary, 5u);
  routes().generate_note_style("  ", std::string("## Summary"));
  EXPECT_EQ(body(), R"({"description":"  ","sample_notes":"## Summary"})");
  routes().create_note_style("Brief", "Short.", true);
  EXPECT_EQ(last().path, "/v1/note-styles");
  EXPECT_EQ(body(), R"({"name":"Brief","instructions":"Short.","is_default":true})");
  NoteStylePatch patch;
  patch.is_default = false;
  routes().update_note_style("s-1", patch);
  EXPECT_EQ(last().method, "PATCH");
  EXPECT_EQ(last().path, "/v1/note-styles/s-1");
  EXPECT_EQ(body(), R"({"is_default":false})");

  const std::size_t sent = fake.sender.sent.size();
  for (const auto& [description, sample] :
       {std::pair<std::string, std::optional<std::string>>{" \t\n", std::nullopt}, {"", std::string(" \u00a0")}}) {
    try {
      routes().generate_note_style(description, sample);
      ADD_FAILURE() << "sent";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "description or sample_notes is required");
    }
  }
  EXPECT_EQ(fake.sender.sent.size(), sent);
}

TEST_F(ContentRoutesTest, FolderBodies) {
  const Value folder = Value{{"id", "f-1"}, {"name", "Team"}, {"created_at", "2025-01-02T03:04:05+00:00"}};
  fake.sender.script = {ok(folder), ok(folder)};
  EXPECT_EQ(routes().create_folder("Team", 2).id, "f-1");
  EXPECT_EQ(last().path, "/v1/folders");
  EXPECT_EQ(body(), R"({"name":"Team"})");
  EXPECT_EQ(last().options.credential_boundary, 2u);
  routes().update_folder("f-1", "Team");
  EXPECT_EQ(last().method, "PATCH");
  EXPECT_EQ(last().path, "/v1/folders/f-1");
}

TEST_F(ContentRoutesTest, SyncAsksWithLimitAndSinceOnlyWithACursor) {
  const Value page = Value::parse(R"({"cursor": "c-1", "meetings": [], "note_styles": [], "folders": [],
                                     "deleted": {}, "has_more": false})");
  fake.sender.fallback = ok(page);
  EXPECT_EQ(routes().sync().cursor, "c-1");
  EXPECT_EQ(last().path, "/v1/sync");
  EXPECT_EQ(query(), "limit=200");
  routes().sync(std::string("c-0"), 1);
  EXPECT_EQ(query(), "limit=1&since=c-0");
  // Every member but the cursor may be missing.
  fake.sender.fallback = ok(Value{{"cursor", "c-2"}});
  const SyncPage bare = routes().sync();
  EXPECT_EQ(bare.cursor, "c-2");
  EXPECT_TRUE(bare.meetings.empty());
  EXPECT_FALSE(bare.has_more);
  struct Row {
    const char* answer;
    const char* message;
  };
  const Row malformed[] = {
      {R"({"meetings": []})", "cursor must be a non-empty string."},
      {R"({"cursor": "c-1", "meetings": {}})", "meetings must be a list."},
      {R"({"cursor": "c-1", "deleted": []})", "deleted must be an object."},
      {R"({"cursor": "c-1", "has_more": 1})", "has_more must be a boolean."},
      {R"([])", nullptr},
  };
  for (const Row& row : malformed) {
    fake.sender.fallback = ok(Value::parse(row.answer));
    try {
      routes().sync();
      ADD_FAILURE() << row.answer;
    } catch (const core::ValueError& e) {
      if (row.message != nullptr) {
        EXPECT_STREQ(e.what(), row.message);
      }
      // Tagged for the sync diagnostics on its way up.
      const sync::SyncDiagTag* marker = sync::sync_diag_tag(e);
      ASSERT_NE(marker, nullptr) << row.answer;
      EXPECT_EQ(marker->reason, "malformed_response");
      EXPECT_EQ(marker->stage, sync::SyncStage::kFeed);
    }
  }
  // A refusal is the server's answer, not an undecodable page: no marker.
  fake.sender.fallback = refuse(503, "internal");
  try {
    routes().sync();
    ADD_FAILURE() << "a 503 went through";
  } catch (const ElvarinAPIError& e) {
    EXPECT_EQ(sync::sync_diag_tag(e), nullptr);
  }
}

TEST_F(ContentRoutesTest, SearchSendsFiltersOnlyWhenGiven) {
  fake.sender.fallback = ok(Value{{"query", "budget"}, {"hits", Value::array()}});
  SearchQuery search{"budget"};
  routes().search_meetings(search, 4);
  EXPECT_EQ(last().path, "/v1/search");
  EXPECT_EQ(query(), "q=budget&limit=100&offset=0");
  EXPECT_EQ(last().options.credential_boundary, 4u);
  search.flagged = false;
  search.folder_id = "f-1";
  search.offset = 20;
  routes().search_meetings(search);
  EXPECT_EQ(query(), "q=budget&limit=100&offset=20&folder_id=f-1&flagged=false");
  search.flagged = true;
  routes().search_meetings(search);
  EXPECT_EQ(query(), "q=budget&limit=100&offset=20&folder_id=f-1&flagged=true");
}

TEST_F(ContentRoutesTest, AskSendsTheLastEightHistoryEntriesInOrder) {
  fake.sender.fallback = ok(Value::parse(R"({"answer": "Yes.", "citations": [], "insufficient_evidence": false,
                                             "follow_up_questions": []})"));
  AskQuestion question{"Who decided?", "all", std::nullopt, {}};
  for (int i = 0; i < 12; ++i) {
    question.history.push_back(Value{{"role", i % 2 == 0 ? "user" : "assistant"}, {"content", std::to_string(i)}});
  }
  EXPECT_EQ(routes().ask_meetings(question).answer, "Yes.");
  EXPECT_EQ(last().path, "/v1/ask");
  const Value sent = *last().options.json;
  EXPECT_EQ(sent.at("question"), "Who decided?");
  EXPECT_EQ(sent.at("scope"), "all");
  EXPECT_TRUE(sent.at("meeting_id").is_null());
  ASSERT_EQ(sent.at("history").size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sent.at("history")[i], question.history[i + 4]);

  question.scope = "meeting";
  question.meeting_id = "m-1";
  question.history.resize(2);
  routes().ask_meetings(question);
  EXPECT_EQ(last().options.json->at("meeting_id"), "m-1");
  EXPECT_EQ(last().options.json->at("history").size(), 2u);
}

TEST_F(ContentRoutesTest, ExportChecksTheAnswerMediaType) {
  const auto answer = [](std::string type, std::string body) {
    return [type, body](const ContentRequest&) {
      Response r;
      r.status = 200;
      if (!type.empty()) r.headers.push_back({"Content-Type", type});
      r.body = body;
      return r;
    };
  };
  fake.sender.script = {answer("Application/PDF; charset=binary", "%PDF-1.7")};
  EXPECT_EQ(routes().download_meeting_document("m-1", {"pdf", false, true}), "%PDF-1.7");
  EXPECT_EQ(last().path, "/v1/meetings/m-1/export");
  EXPECT_EQ(query(), "format=pdf&include_notes=false&include_transcript=true");
  ASSERT_EQ(last().options.headers.size(), 1u);
  EXPECT_EQ(last().options.headers[0].name, "Accept");
  EXPECT_EQ(last().options.headers[0].value, "application/pdf");

  fake.sender.script = {answer(std::string(kDocxMediaType), "PK")};
  routes().download_meeting_document("m-1");
  EXPECT_EQ(query(), "format=docx&include_notes=true&include_transcript=true");
  EXPECT_EQ(last().options.headers[0].value, kDocxMediaType);

  for (const auto& bad : {answer("text/html", "<html>"), answer("application/pdf", ""), answer("", "%PDF")}) {
    fake.sender.script = {bad};
    try {
      routes().download_meeting_document("m-1", {"pdf"});
      ADD_FAILURE() << "accepted";
    } catch (const ElvarinAPIError& e) {
      EXPECT_EQ(e.type_token(), "ElvarinAPIError");
      EXPECT_EQ(e.code(), "internal_error");
      EXPECT_EQ(e.status(), 200);
      EXPECT_EQ(e.detail(), "The server did not return a valid meeting document.");
    }
  }
  const std::size_t sent = fake.sender.sent.size();
  try {
    routes().download_meeting_document("m-1", {"txt"});
    ADD_FAILURE() << "sent";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Meeting document format must be 'docx' or 'pdf'.");
  }
  EXPECT_EQ(fake.sender.sent.size(), sent);
}

TEST_F(ContentRoutesTest, UploadAudioRefusesAnEmptyPayloadAndUploadsTheRest) {
  try {
    routes().upload_audio("m-1", "");
    ADD_FAILURE() << "sent";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Refusing to upload an empty audio payload.");
  }
  EXPECT_TRUE(fake.sender.sent.empty());
  fake.sender.script = {ok(Value{{"upload_id", "u-1"}}), ok(), ok(Value{{"duration", 2.0}})};
  EXPECT_DOUBLE_EQ(routes().upload_audio("m-1", "RIFF....WAVE"), 2.0);
  EXPECT_EQ(fake.sender.sent[1].options.content, "RIFF....WAVE");
}

}  // namespace
}  // namespace elvarin::api
