// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "api/routes/content_client.h"
#include "api/routes/content_keys.h"
#include "api/routes/upload_session.h"
#include "api_errors/problem_errors.h"
#include "client_test_support.h"
#include "core/uuid7.h"
#include "support/fake_clock.h"

namespace elvarin::api {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;

constexpr std::size_t kMiB = 1024 * 1024;

std::string payload_of(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + 3) & 0xff);
  return out;
}

class ContentBackendTest : public BackendClientTest {
 protected:
  ElvarinClient content_client() {
    ClientOptions built = options();
    built.sleep = [this](Seconds s) {
      sleeper.sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(s));
    };
    built.authority = [](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{std::string(test_support::fake_backend::AccountStore::kSeededId),
                                        sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
    };
    return ElvarinClient(std::move(built));
  }
  std::string create(ContentRoutes& routes, std::optional<std::string> title = std::nullopt) {
    const std::string id = core::uuid7();
    routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::move(title), true, std::nullopt});
    return id;
  }
  std::vector<double> waits() const {
    std::vector<double> out;
    for (const auto& d : sleeper.sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }
  static Fault problem_with_retry_after(int status, const char* code, const char* seconds) {
    auto response = test_support::fake_backend::problem_response(status, code, "Slow down");
    response.headers.emplace_back("Retry-After", seconds);
    return Fault::respond(response);
  }

  test_support::FakeSleeper sleeper;
};

TEST_F(ContentBackendTest, MeetingLifecycleOnTheWire) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = core::uuid7();
  const RemoteMeeting created = routes.create_meeting(
      {id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, true}, api.credential_boundary());
  EXPECT_EQ(created.id, id);
  const auto sent_create = backend.requests_to("POST", "/v1/meetings").at(0);
  EXPECT_EQ(Value::parse(sent_create.body).dump(),
            R"({"id":")" + id +
                R"(","started_at":"2025-01-02T03:04:05+00:00","source":"win-dual","title":null,)"
                R"("participant_notification_confirmed":true,"capture_started":true})");

  MeetingPatch patch;
  patch.title = std::string("Weekly");
  patch.folder_id = core::Field<std::string>::null();
  EXPECT_EQ(routes.update_meeting(id, patch).title, "Weekly");
  EXPECT_EQ(Value::parse(backend.requests_to("PATCH", "/v1/meetings/" + id).at(0).body).dump(),
            R"({"title":"Weekly","folder_id":null})");

  routes.move_meeting_to_trash(id);
  EXPECT_TRUE(routes.meeting(id).deleted_at.has_value());
  EXPECT_FALSE(routes.restore_meeting(id).deleted_at.has_value());
  create(routes);
  EXPECT_EQ(routes.meetings().size(), 2u);
  routes.delete_meeting_permanently(id);
  EXPECT_THROW(routes.meeting(id), NotFoundError);
  routes.delete_all_meetings();
  EXPECT_TRUE(routes.meetings().empty());
}

TEST_F(ContentBackendTest, UploadKeepsTheBytesAndCompletesWithTheirDigest) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = create(routes);
  const std::string payload = payload_of(8 * kMiB + 10);
  EXPECT_DOUBLE_EQ(routes.upload_audio(id, payload), static_cast<double>(payload.size()) / 64000.0);

  const std::string digest = sha256_hex(payload);
  const auto opened = backend.requests_to("POST", "/v1/meetings/" + id + "/audio").at(0);
  EXPECT_EQ(opened.header("Idempotency-Key"), "audio-v1-" + digest + "-" + sha256_hex("audio/wav").substr(0, 12));
  EXPECT_EQ(Value::parse(opened.body).dump(), R"({"content_type":"audio/wav","size_bytes":8388618})");
  const auto first = backend.requests_to("PUT", "/v1/meetings/" + id + "/audio/upload-1/0");
  const auto second = backend.requests_to("PUT", "/v1/meetings/" + id + "/audio/upload-1/1");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(first[0].body.size(), 8 * kMiB);
  EXPECT_EQ(second[0].body, payload.substr(8 * kMiB));
  EXPECT_EQ(backend.requests_to("POST", "/v1/meetings/" + id + "/audio/upload-1/complete").at(0).body,
            R"({"sha256":")" + digest + "\"}");
  EXPECT_EQ(backend.state().content().uploaded_audio(test_support::fake_backend::AccountStore::kSeededId, id), payload);
}

TEST_F(ContentBackendTest, ChunkRefusalsAreRetriedOrRaisedAsTabled) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string chunk = "/v1/meetings/{id}/audio/{upload_id}/{index}";

  const std::string retried = create(routes);
  backend.fail("PUT", chunk, Fault::problem(503, "provider_unavailable"));
  backend.fail("PUT", chunk, Fault::problem(503, "provider_unavailable"));
  EXPECT_NO_THROW(routes.upload_audio(retried, payload_of(100)));
  EXPECT_EQ(waits(), (std::vector<double>{0.5, 1.0}));

  const std::string limited = create(routes);
  backend.fail("PUT", chunk, problem_with_retry_after(429, "rate_limited", "120"));
  const auto error = raised<RateLimitedError>([&] { routes.upload_audio(limited, payload_of(101)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->retry_after(), Seconds(120.0));
  EXPECT_EQ(waits().size(), 2u);  // no wait for the capped one

  const std::string refused = create(routes);
  backend.fail("PUT", chunk, Fault::problem(400, "invalid_request"));
  EXPECT_THROW(routes.upload_audio(refused, payload_of(102)), InvalidRequestError);
  EXPECT_EQ(waits().size(), 2u);
}

TEST_F(ContentBackendTest, AnInterruptedUploadResumesWithoutResendingConfirmedChunks) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = create(routes);
  const std::string payload = payload_of(2 * 8 * kMiB + 5);
  // Chunk 1 is refused once; every other chunk is stored. Each request runs
  // a copy of the handler, so the count lives outside it.
  AudioUpload upload(id, static_cast<std::int64_t>(payload.size()), payload_reader(payload));
  backend.route(
      "PUT", "/v1/meetings/{id}/audio/{upload_id}/{index}",
      [refused = std::make_shared<std::atomic<int>>(0)](const test_support::fake_backend::RouteRequest& request) {
        if (request.param("index") == "1" && refused->fetch_add(1) == 0) {
          return test_support::fake_backend::problem_response(400, "invalid_request", "Bad chunk");
        }
        request.state.content().put_chunk(test_support::fake_backend::AccountStore::kSeededId, request.param("id"),
                                          request.param("upload_id"), std::stoull(request.param("index")),
                                          request.request.body);
        return test_support::fake_backend::empty_response(204);
      });
  const RouteContext context = client_route_context(api);
  EXPECT_THROW(upload.run(context), InvalidRequestError);
  EXPECT_EQ(upload.next_chunk(), 1u);
  upload.run(context);
  const std::string base = "/v1/meetings/" + id + "/audio/upload-1/";
  EXPECT_EQ(backend.requests_to("PUT", base + "0").size(), 1u);
  EXPECT_EQ(backend.requests_to("PUT", base + "1").size(), 2u);
  EXPECT_EQ(backend.requests_to("PUT", base + "2").size(), 1u);
  EXPECT_EQ(backend.requests_to("POST", "/v1/meetings/" + id + "/audio").size(), 1u);
  EXPECT_EQ(backend.state().content().uploaded_audio(test_support::fake_backend::AccountStore::kSeededId, id), payload);
}

TEST_F(ContentBackendTest, UploadingACompletedRecordingAgainReconcilesThroughTheProbe) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = create(routes);
  const std::string payload = payload_of(2 * 8 * kMiB);
  backend.state().content().set_upload_duration(42.5);
  routes.upload_audio(id, payload);
  backend.clear_requests();
  EXPECT_DOUBLE_EQ(routes.upload_audio(id, payload), 42.5);
  // The replayed session answers 404 for its first chunk; the probe completes.
  EXPECT_EQ(backend.requests_to("PUT", "/v1/meetings/" + id + "/audio/upload-1/0").size(), 1u);
  EXPECT_TRUE(backend.requests_to("PUT", "/v1/meetings/" + id + "/audio/upload-1/1").empty());
  EXPECT_EQ(backend.state().content().upload_sessions(), 1u);
}

TEST_F(ContentBackendTest, ChunkNotFoundWithAnIncompleteUploadRaisesTheNotFound) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = create(routes);
  backend.fail("PUT", "/v1/meetings/{id}/audio/{upload_id}/{index}", Fault::problem(404, "not_found"));
  EXPECT_THROW(routes.upload_audio(id, payload_of(10)), NotFoundError);
  // The probe was refused as invalid_request: the upload is not complete.
  EXPECT_EQ(backend.requests_to("POST", "/v1/meetings/" + id + "/audio/upload-1/complete").size(), 1u);
}

TEST_F(ContentBackendTest, TranscriptionAndNotesJobsFinishAfterPolls) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = create(routes);
  TranscribeOptions options;
  options.vocabulary = {"Elvarin"};
  const JobHandle job = routes.transcribe(id, options);
  EXPECT_EQ(job.status, "pending");
  EXPECT_EQ(routes.transcribe(id, options).job_id, job.job_id);  // the key replays the first job
  const auto sent = backend.requests_to("POST", "/v1/meetings/" + id + "/transcribe");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(Value::parse(sent[0].body).dump(), R"({"vocabulary":["Elvarin"],"language":null})");

  EXPECT_THROW(routes.notes(id), NotFoundError);
  EXPECT_EQ(routes.generate_notes(id).status, "generating");
  EXPECT_EQ(routes.meeting(id).transcript_status, "pending");
  const RemoteMeeting done = routes.meeting(id);
  EXPECT_EQ(done.transcript_status, "final");
  EXPECT_EQ(done.notes_status, "ready");
  EXPECT_EQ(routes.transcript(id).segments().size(), 1u);
  EXPECT_EQ(routes.notes(id).model, "fake-model");
  EXPECT_EQ(routes.correct_transcript(id, {{{0}, "Hi all."}}).segments().at(0).text, "Hi all.");

  backend.state().content().put_transcript(test_support::fake_backend::AccountStore::kSeededId, id,
                                           Value{{"representation", "sealed"}, {"envelope", Value::object()}});
  EXPECT_THROW(routes.transcript(id), ContentSealedError);
}

TEST_F(ContentBackendTest, SyncPagesThroughTheStoredMeetingsWithACursor) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string a = create(routes);
  create(routes);
  const std::string c = create(routes);
  const SyncPage first = routes.sync(std::nullopt, 2);
  EXPECT_EQ(backend.requests_to("GET", "/v1/sync").at(0).query(), "limit=2");
  ASSERT_EQ(first.meetings.size(), 2u);
  EXPECT_TRUE(first.has_more);
  const SyncPage second = routes.sync(first.cursor, 2);
  EXPECT_EQ(backend.requests_to("GET", "/v1/sync").at(1).query(), "limit=2&since=" + first.cursor);
  ASSERT_EQ(second.meetings.size(), 1u);
  EXPECT_EQ(second.meetings[0].id, c);
  EXPECT_FALSE(second.has_more);
  routes.delete_meeting_permanently(a);
  const SyncPage third = routes.sync(second.cursor);
  EXPECT_TRUE(third.meetings.empty());
  EXPECT_EQ(third.deleted.meetings, std::vector<std::string>{a});
}

TEST_F(ContentBackendTest, LibrarySearchAskAndExport) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const RemoteFolder folder = routes.create_folder("Team", api.credential_boundary());
  EXPECT_EQ(routes.update_folder(folder.id, "Crew").name, "Crew");
  EXPECT_EQ(routes.folders().size(), 1u);
  routes.delete_folder(folder.id);
  EXPECT_TRUE(routes.folders().empty());

  const NoteStyle style = routes.create_note_style("Brief", "Short.", false);
  NoteStylePatch patch;
  patch.is_default = true;
  EXPECT_TRUE(routes.update_note_style(style.id, patch).is_default);
  EXPECT_EQ(Value::parse(backend.requests_to("PATCH", "/v1/note-styles/" + style.id).at(0).body).dump(),
            R"({"is_default":true})");
  EXPECT_EQ(routes.note_styles().size(), 1u);
  EXPECT_EQ(routes.generate_note_style("Short notes").model, "fake-model");
  routes.delete_note_style(style.id);

  const std::string id = create(routes, std::string("Budget review"));
  SearchQuery search{"budget"};
  search.flagged = false;
  const auto page = routes.search_meetings(search);
  ASSERT_EQ(page.hits.size(), 1u);
  EXPECT_EQ(page.hits[0].meeting_id, id);
  EXPECT_EQ(backend.requests_to("GET", "/v1/search").at(0).query(), "q=budget&limit=100&offset=0&flagged=false");

  AskQuestion question{"Who decided?", "meeting", id,
                       std::vector<Value>(12, Value{{"role", "user"}, {"content", "x"}})};
  EXPECT_TRUE(routes.ask_meetings(question).insufficient_evidence);
  EXPECT_EQ(Value::parse(backend.requests_to("POST", "/v1/ask").at(0).body).at("history").size(), 8u);

  EXPECT_TRUE(routes.download_meeting_document(id, {"pdf"}).starts_with("%PDF"));
  const auto exported = backend.requests_to("GET", "/v1/meetings/" + id + "/export").at(0);
  EXPECT_EQ(exported.header("Accept"), "application/pdf");
  EXPECT_EQ(exported.query(), "format=pdf&include_notes=true&include_transcript=true");
  backend.fail(
      "GET", "/v1/meetings/{id}/export",
      Fault::respond(test_support::fake_backend::RouteResponse{200, {{"Content-Type", "text/html"}}, "<html></html>"}));
  const auto invalid = raised<ElvarinAPIError>([&] { routes.download_meeting_document(id, {"pdf"}); });
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->code(), "internal_error");
  EXPECT_EQ(invalid->detail(), "The server did not return a valid meeting document.");
}

TEST_F(ContentBackendTest, AnAnswerOfTheWrongShapeFailsInTheDecoder) {
  ElvarinClient api = content_client();
  ContentRoutes routes = content_routes(api);
  const std::string id = create(routes);
  struct Row {
    const char* method;
    const char* route;
    Value answer;
    std::function<void()> call;
    const char* message;
  };
  const Row rows[] = {
      {"GET", "/v1/meetings/{id}", Value::array(), [&] { routes.meeting(id); }, "Response must be a JSON object."},
      {"GET", "/v1/meetings/{id}", Value{{"notes_status", "lost"}}, [&] { routes.meeting(id); },
       "Meeting response has an invalid notes status."},
      {"POST", "/v1/meetings/{id}/audio", Value{{"upload_id", ""}}, [&] { routes.upload_audio(id, "abc"); },
       "Server returned an invalid upload identifier."},
      {"POST", "/v1/meetings/{id}/audio", Value{{"upload_id", "u-9"}, {"chunk_size", 8388609}},
       [&] { routes.upload_audio(id, "abc"); },
       "Server returned a chunk_size outside the supported 1-byte to 8-MiB range: 8388609"},
      {"POST", "/v1/meetings/{id}/audio/{upload_id}/complete", Value{{"duration", "12.5"}},
       [&] { routes.upload_audio(id, "abcd"); }, "Server returned an invalid duration."},
      {"POST", "/v1/meetings/{id}/transcribe", Value{{"job_id", "j"}, {"status", "queued"}},
       [&] { routes.transcribe(id); }, "Job response has an invalid status."},
      {"GET", "/v1/sync", Value{{"cursor", "c"}, {"meetings", Value::object()}}, [&] { routes.sync(); },
       "meetings must be a list."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    backend.fail(row.method, row.route, Fault::respond(test_support::fake_backend::json_response(200, row.answer)));
    const std::size_t chunks_before = backend.requests_to("PUT", "/v1/meetings/" + id + "/audio/u-9/0").size();
    try {
      row.call();
      ADD_FAILURE() << "decoded";
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
    // A refused session never gets a chunk.
    EXPECT_EQ(backend.requests_to("PUT", "/v1/meetings/" + id + "/audio/u-9/0").size(), chunks_before);
  }
}

}  // namespace
}  // namespace elvarin::api
