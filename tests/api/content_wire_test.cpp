// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Every content route against the fake backend, asserted on the request as
// the backend received it: method, target, bearer, body bytes and the
// idempotency keys.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/routes/content_client.h"
#include "api/routes/content_keys.h"
#include "api/routes/upload_session.h"
#include "api_errors/problem_errors.h"
#include "client_test_support.h"
#include "core/uuid7.h"
#include "net_port/transport_error.h"
#include "sealing_vocabulary/sealed_field_egress_refused.h"
#include "support/fake_clock.h"

namespace elvarin::api {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;
using test_support::fake_backend::RecordedRequest;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kChunkRoute = "/v1/meetings/{id}/audio/{upload_id}/{index}";

std::string payload_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 151 + 11) & 0xff);
  return out;
}

class ContentWireTest : public BackendClientTest {
 protected:
  ElvarinClient content_client(sealing::FieldAuthority authority = sealing::FieldAuthority::PLAINTEXT_AFFIRMED) {
    ClientOptions built = options();
    built.sleep = [this](Seconds s) {
      sleeper.sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(s));
    };
    built.authority = [authority](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{std::string(test_support::fake_backend::AccountStore::kSeededId), authority,
                                        boundary};
    };
    return ElvarinClient(std::move(built));
  }
  std::string bearer() { return "Bearer " + seeded_pair().access_token; }
  std::vector<double> waits() const {
    std::vector<double> out;
    for (const auto& d : sleeper.sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }

  test_support::FakeSleeper sleeper;
};

// One route call and the one request it must have put on the wire.
struct WireStep {
  const char* name;
  std::function<void()> call;
  std::string method;
  std::function<std::string()> target;                    // path and query as sent
  std::function<std::string()> body;                      // empty function: no body
  std::function<void(const RecordedRequest&)> more = {};  // further checks
};

TEST_F(ContentWireTest, EveryRouteSendsItsMethodTargetAndBodyBytes) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  backend.state().content().set_polls_to_finish(1);
  const std::uint64_t boundary = api.credential_boundary();
  const std::string id = core::uuid7();
  const std::string m = "/v1/meetings/" + id;
  std::string style_id, folder_id, cursor;

  const auto key_is = [](std::string expected) {
    return [expected](const RecordedRequest& r) { EXPECT_EQ(r.header("Idempotency-Key"), expected); };
  };
  std::vector<Value> history;
  for (int i = 0; i < 9; ++i)
    history.push_back(Value{{"role", i % 2 ? "assistant" : "user"}, {"content", std::to_string(i)}});
  std::string last_eight;
  for (int i = 1; i < 9; ++i) last_eight += (i > 1 ? "," : "") + history[i].dump();

  const std::vector<WireStep> steps = {
      {"create",
       [&] {
         routes.create_meeting(
             {id, "2025-01-02T03:04:05+00:00", "win-dual", std::string("Budget review"), true, std::nullopt}, boundary);
       },
       "POST", [] { return std::string("/v1/meetings"); },
       [&] {
         return R"({"id":")" + id +
                R"(","started_at":"2025-01-02T03:04:05+00:00","source":"win-dual",)"
                R"("title":"Budget review","participant_notification_confirmed":true})";
       }},
      {"transcribe",
       [&] {
         TranscribeOptions options;
         options.vocabulary = {"Zoë"};
         options.language = "en";
         EXPECT_EQ(routes.transcribe(id, options).status, "pending");
       },
       "POST", [&] { return m + "/transcribe"; },
       [] { return std::string(R"({"vocabulary":["Zoë"],"language":"en"})"); },
       [&](const RecordedRequest& r) {
         key_is("transcribe-v1-" +
                sha256_hex(R"({"body":{"language":"en","vocabulary":["Zoë"]},"scope":")" + id + "\"}"))(r);
       }},
      {"meeting", [&] { EXPECT_EQ(routes.meeting(id).transcript_status, "final"); }, "GET", [&] { return m; }, {}},
      {"generate_notes",
       [&] {
         NotesOptions options;
         options.style_instructions = "Short.";
         EXPECT_EQ(routes.generate_notes(id, options).status, "generating");
       },
       "POST", [&] { return m + "/notes"; }, [] { return std::string(R"({"style_instructions":"Short."})"); },
       [](const RecordedRequest& r) { EXPECT_TRUE(core::is_uuid7(r.header("Idempotency-Key"))); }},
      {"raw_meeting",
       [&] { EXPECT_EQ(routes.raw_meeting(id, boundary).at("notes_status"), "ready"); },
       "GET",
       [&] { return m; },
       {}},
      {"transcript",
       [&] { EXPECT_EQ(routes.transcript(id).segments().size(), 1u); },
       "GET",
       [&] { return m + "/transcript"; },
       {}},
      {"correct_transcript",
       [&] {
         routes.correct_transcript(id, {{{0}, "Hi all."}}, boundary);
       },
       "PATCH", [&] { return m + "/transcript"; },
       [] { return std::string(R"({"corrections":[{"segment_indices":[0],"text":"Hi all."}]})"); }},
      {"notes", [&] { EXPECT_EQ(routes.notes(id).notes.title, "Greetings"); }, "GET", [&] { return m + "/notes"; }, {}},
      {"update_meeting",
       [&] {
         MeetingPatch patch;
         patch.speaker_renames = std::map<std::string, std::string>{{"S1", "Ada"}};
         patch.flagged = true;
         patch.folder_id = core::Field<std::string>::null();
         patch.ended_at = std::string("2025-01-02T04:00:00+00:00");
         EXPECT_TRUE(routes.update_meeting(id, patch, boundary).flagged);
       },
       "PATCH", [&] { return m; },
       [] {
         return std::string(
             R"({"speaker_renames":{"S1":"Ada"},"flagged":true,"folder_id":null,"ended_at":"2025-01-02T04:00:00+00:00"})");
       }},
      {"meetings",
       [&] { EXPECT_EQ(routes.meetings().size(), 1u); },
       "GET",
       [] { return std::string("/v1/meetings"); },
       {}},
      {"create_note_style", [&] { style_id = routes.create_note_style("Brief", "Short.", false, boundary).id; }, "POST",
       [] { return std::string("/v1/note-styles"); },
       [] { return std::string(R"({"name":"Brief","instructions":"Short.","is_default":false})"); }},
      {"note_styles",
       [&] { EXPECT_EQ(routes.note_styles().size(), 1u); },
       "GET",
       [] { return std::string("/v1/note-styles"); },
       {}},
      {"update_note_style",
       [&] {
         NoteStylePatch patch;
         patch.name = std::string("Briefer");
         EXPECT_EQ(routes.update_note_style(style_id, patch).name, "Briefer");
       },
       "PATCH", [&] { return "/v1/note-styles/" + style_id; }, [] { return std::string(R"({"name":"Briefer"})"); }},
      {"generate_note_style", [&] { routes.generate_note_style("Short notes", std::string("## Summary"), boundary); },
       "POST", [] { return std::string("/v1/note-styles/generate"); },
       [] { return std::string(R"({"description":"Short notes","sample_notes":"## Summary"})"); }},
      {"delete_note_style",
       [&] { routes.delete_note_style(style_id); },
       "DELETE",
       [&] { return "/v1/note-styles/" + style_id; },
       {}},
      {"create_folder", [&] { folder_id = routes.create_folder("Team", boundary).id; }, "POST",
       [] { return std::string("/v1/folders"); }, [] { return std::string(R"({"name":"Team"})"); }},
      {"folders",
       [&] { EXPECT_EQ(routes.folders().size(), 1u); },
       "GET",
       [] { return std::string("/v1/folders"); },
       {}},
      {"update_folder", [&] { EXPECT_EQ(routes.update_folder(folder_id, "Crew", boundary).name, "Crew"); }, "PATCH",
       [&] { return "/v1/folders/" + folder_id; }, [] { return std::string(R"({"name":"Crew"})"); }},
      {"delete_folder",
       [&] { routes.delete_folder(folder_id); },
       "DELETE",
       [&] { return "/v1/folders/" + folder_id; },
       {}},
      {"sync baseline",
       [&] { cursor = routes.sync().cursor; },
       "GET",
       [] { return std::string("/v1/sync?limit=200"); },
       {}},
      {"sync since",
       [&] { EXPECT_TRUE(routes.sync(cursor, 1).meetings.empty()); },
       "GET",
       [&] { return "/v1/sync?limit=1&since=" + cursor; },
       {}},
      {"search",
       [&] {
         SearchQuery search{"budget review", 5, 0, std::nullopt, true};
         EXPECT_EQ(routes.search_meetings(search, boundary).hits.size(), 1u);
       },
       "GET",
       [] { return std::string("/v1/search?q=budget%20review&limit=5&offset=0&flagged=true"); },
       {}},
      {"ask",
       [&] {
         routes.ask_meetings({"Who decided?", "meeting", id, history});
       },
       "POST", [] { return std::string("/v1/ask"); },
       [&] {
         return R"({"question":"Who decided?","scope":"meeting","meeting_id":")" + id + R"(","history":[)" +
                last_eight + "]}";
       }},
      {"download_meeting_document",
       [&] {
         EXPECT_FALSE(routes.download_meeting_document(id, {"docx", true, false}).empty());
       },
       "GET",
       [&] { return m + "/export?format=docx&include_notes=true&include_transcript=false"; },
       {},
       [](const RecordedRequest& r) {
         EXPECT_EQ(r.header("Accept"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
       }},
      {"move_meeting_to_trash", [&] { routes.move_meeting_to_trash(id); }, "DELETE", [&] { return m; }, {}},
      {"restore_meeting",
       [&] { EXPECT_FALSE(routes.restore_meeting(id).deleted_at.has_value()); },
       "POST",
       [&] { return m + "/restore"; },
       {}},
      {"delete_meeting_permanently",
       [&] { routes.delete_meeting_permanently(id); },
       "DELETE",
       [&] { return m + "/permanent"; },
       {}},
      {"delete_all_meetings",
       [&] { routes.delete_all_meetings(); },
       "DELETE",
       [] { return std::string("/v1/meetings"); },
       {}},
  };

  for (const WireStep& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = backend.request_count();
    step.call();
    const std::vector<RecordedRequest> all = backend.requests();
    ASSERT_EQ(all.size(), before + 1) << "one request per route";
    const RecordedRequest& sent = all.back();
    EXPECT_EQ(sent.method, step.method);
    EXPECT_EQ(sent.target, step.target());
    EXPECT_EQ(sent.header("Authorization"), bearer());
    if (step.body) {
      EXPECT_EQ(sent.body, step.body());
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
    } else {
      EXPECT_TRUE(sent.body.empty());
      EXPECT_FALSE(sent.has_header("Content-Type"));
    }
    if (step.more) {
      step.more(sent);
    } else {
      EXPECT_FALSE(sent.has_header("Idempotency-Key"));
    }
  }
  EXPECT_TRUE(waits().empty());
}

TEST_F(ContentWireTest, PlaintextFieldsAreRefusedBeforeSendingUntilTheAccountAffirmsPlaintext) {
  ElvarinClient api = content_client(sealing::FieldAuthority::UNRESOLVED);
  ContentRoutes routes = content_routes(api);
  const std::string id = core::uuid7();
  // Without a title nothing needs admitting.
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  backend.clear_requests();

  MeetingPatch titled;
  titled.title = std::string("Secret plans");
  MeetingPatch renamed;
  renamed.speaker_renames = std::map<std::string, std::string>{{"S1", "Ada"}};
  const std::vector<std::pair<const char*, std::function<void()>>> carrying = {
      {"create title",
       [&] {
         routes.create_meeting(
             {core::uuid7(), "2025-01-02T03:04:05+00:00", "win-dual", std::string("Secret plans"), true, std::nullopt});
       }},
      {"update title", [&] { routes.update_meeting(id, titled); }},
      {"update renames", [&] { routes.update_meeting(id, renamed); }},
      {"correction",
       [&] {
         routes.correct_transcript(id, {{{0}, "Hi"}});
       }},
      {"search", [&] { routes.search_meetings({"plans"}); }},
      {"create folder", [&] { routes.create_folder("Team"); }},
      {"rename folder", [&] { routes.update_folder("f-1", "Team"); }},
  };
  for (const auto& [name, call] : carrying) {
    SCOPED_TRACE(name);
    EXPECT_THROW(call(), sealing::SealedFieldEgressRefused);
  }
  EXPECT_EQ(backend.request_count(), 0u);

  // A null title carries nothing and goes out.
  MeetingPatch cleared;
  cleared.title = core::Field<std::string>::null();
  routes.update_meeting(id, cleared);
  EXPECT_EQ(backend.requests_to("PATCH", "/v1/meetings/" + id).at(0).body, R"({"title":null})");
}

TEST_F(ContentWireTest, ADroppedUploadResumesAtTheFirstUnconfirmedChunk) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = core::uuid7();
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  const std::string payload = payload_of(2 * 8 * kMiB + 5);

  // The first reads hash the payload, the next sends chunk 0; as chunk 1 is
  // read, the network drops every attempt of the budget.
  const int hash_reads = static_cast<int>((payload.size() + kDigestBlockSize - 1) / kDigestBlockSize);
  auto reads = std::make_shared<int>(0);
  const ReadChunk base = payload_reader(payload);
  ReadChunk reader = [&, reads](std::uint64_t offset, std::size_t count) {
    if (++*reads == hash_reads + 2) {
      for (int i = 0; i < DEFAULT_CHUNK_ATTEMPTS; ++i) backend.fail("PUT", kChunkRoute, Fault::dropped_connection());
    }
    return base(offset, count);
  };
  AudioUpload upload(id, static_cast<std::int64_t>(payload.size()), reader);
  const RouteContext context = client_route_context(api);
  EXPECT_THROW(upload.run(context), net::TransportError);
  EXPECT_EQ(waits(), (std::vector<double>{0.5, 1.0, 2.0}));
  EXPECT_EQ(upload.stage(), AudioUpload::Stage::kChunks);
  EXPECT_EQ(upload.next_chunk(), 1u);

  EXPECT_DOUBLE_EQ(upload.run(context), static_cast<double>(payload.size()) / 64000.0);
  const std::string base_path = "/v1/meetings/" + id + "/audio/upload-1/";
  EXPECT_EQ(backend.requests_to("PUT", base_path + "0").size(), 1u);
  EXPECT_EQ(backend.requests_to("PUT", base_path + "1").size(), 5u);  // four dropped, one stored
  const auto last = backend.requests_to("PUT", base_path + "2");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].body, payload.substr(2 * 8 * kMiB));
  EXPECT_EQ(backend.requests_to("POST", "/v1/meetings/" + id + "/audio").size(), 1u);
  EXPECT_EQ(backend.requests_to("POST", base_path + "complete").at(0).body,
            R"({"sha256":")" + sha256_hex(payload) + "\"}");
  EXPECT_EQ(backend.state().content().uploaded_audio(test_support::fake_backend::AccountStore::kSeededId, id), payload);
  EXPECT_EQ(*reads, hash_reads + 1 + 1 + 1 + 1);  // no second hash pass; chunk 1 read again once
}

TEST_F(ContentWireTest, ARetriedChunkCarriesTheSameBytesEachAttempt) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = core::uuid7();
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  backend.fail("PUT", kChunkRoute, Fault::problem(503, "provider_unavailable"));
  backend.fail("PUT", kChunkRoute, Fault::problem(500, "internal"));
  const std::string payload = payload_of(1000);
  routes.upload_audio(id, payload, "audio/flac");
  const auto puts = backend.requests_to("PUT", "/v1/meetings/" + id + "/audio/upload-1/0");
  ASSERT_EQ(puts.size(), 3u);
  for (const auto& put : puts) {
    EXPECT_EQ(put.body, payload);
    EXPECT_EQ(put.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(put.header("Authorization"), bearer());
    EXPECT_FALSE(put.has_header("Idempotency-Key"));
  }
  EXPECT_EQ(waits(), (std::vector<double>{0.5, 1.0}));
  const auto opened = backend.requests_to("POST", "/v1/meetings/" + id + "/audio").at(0);
  EXPECT_EQ(opened.body, R"({"content_type":"audio/flac","size_bytes":1000})");
  EXPECT_EQ(opened.header("Idempotency-Key"),
            "audio-v1-" + sha256_hex(payload) + "-" + sha256_hex("audio/flac").substr(0, 12));
}

TEST_F(ContentWireTest, ARetryAfterWaitIsHonouredUpToTheCap) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = core::uuid7();
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  for (const char* seconds : {"60", "2.5"}) {
    auto response = test_support::fake_backend::problem_response(429, "rate_limited", "Slow down");
    response.headers.emplace_back("Retry-After", seconds);
    backend.fail("POST", "/v1/meetings/{id}/transcribe", Fault::respond(response));
  }
  EXPECT_EQ(routes.transcribe(id).status, "pending");
  EXPECT_EQ(waits(), (std::vector<double>{60.0, 2.5}));
  const auto sent = backend.requests_to("POST", "/v1/meetings/" + id + "/transcribe");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[2].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].body, sent[2].body);
}

TEST_F(ContentWireTest, TheSameRecordingForTwoMeetingsOpensTwoSessions) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string payload = payload_of(3000);
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    ids.push_back(core::uuid7());
    routes.create_meeting({ids.back(), "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
    routes.upload_audio(ids.back(), payload);
  }
  const auto first = backend.requests_to("POST", "/v1/meetings/" + ids[0] + "/audio").at(0);
  const auto second = backend.requests_to("POST", "/v1/meetings/" + ids[1] + "/audio").at(0);
  EXPECT_EQ(first.header("Idempotency-Key"), second.header("Idempotency-Key"));
  EXPECT_EQ(backend.state().content().upload_sessions(), 2u);
  for (const auto& id : ids) {
    EXPECT_EQ(backend.state().content().uploaded_audio(test_support::fake_backend::AccountStore::kSeededId, id),
              payload);
  }
}

// The mode the upload benchmark runs in: chunks are hashed as they arrive
// and neither the store nor the request log keeps them.
TEST_F(ContentWireTest, AHashOnlyBackendChecksTheDigestWithoutKeepingTheBytes) {
  backend.state().content().set_keep_audio(false);
  backend.state().set_record_bodies(false);
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = core::uuid7();
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  const std::string payload = payload_of(8 * kMiB + 300);
  backend.fail("PUT", kChunkRoute, Fault::problem(503, "provider_unavailable"));  // chunk 0 sent twice
  EXPECT_DOUBLE_EQ(routes.upload_audio(id, payload), static_cast<double>(payload.size()) / 64000.0);
  const auto& content = backend.state().content();
  EXPECT_EQ(content.uploaded_audio_sha256(test_support::fake_backend::AccountStore::kSeededId, id),
            sha256_hex(payload));
  EXPECT_FALSE(content.uploaded_audio(test_support::fake_backend::AccountStore::kSeededId, id).has_value());
  for (const auto& request : backend.requests()) EXPECT_TRUE(request.body.empty()) << request.target;

  // A digest that does not match the hashed chunks is refused.
  const std::string other = core::uuid7();
  routes.create_meeting({other, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  backend.fail("POST", "/v1/meetings/{id}/audio/{upload_id}/complete",
               Fault::respond(test_support::fake_backend::problem_response(400, "invalid_request", "Invalid request")));
  EXPECT_THROW(routes.upload_audio(other, payload), InvalidRequestError);
  const std::string upload_path = "/v1/meetings/" + other + "/audio/upload-2";
  ContentRequest wrong{"POST", upload_path + "/complete", {}};
  wrong.options.json = Value{{"sha256", std::string(64, '0')}};
  const auto refused = raised<InvalidRequestError>([&] { client_route_context(api).send(wrong); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->detail(), "The upload digest does not match.");
}

}  // namespace
}  // namespace elvarin::api
