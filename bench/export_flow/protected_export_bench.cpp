// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A protected export of a two-hour meeting to Word and PDF, timed whole (the
// two verified reads with every envelope opened, the block document, both
// writers and the staged publication into a folder) against the two writers
// alone on the same document, in the same run, the two taking turns to go
// first (goal: time_ratio, the median round's, <= 1.3).
// Once with the backend's answers in memory (the device's own cost), once
// through the real client and the libcurl transport to the fake backend on
// loopback, in a child process so its work costs the export nothing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QtGui/QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/sealed_content/sealed_content_client.h"
#include "api/session/token_store.h"
#include "api/wire/content/notes_records.h"
#include "api/wire/content/transcript_records.h"
#include "common/child_backend.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "custody/custody_record.h"
#include "document_export/document_model.h"
#include "document_export/pdf_writer.h"
#include "document_export/word_writer.h"
#include "export_flow/content_reader.h"
#include "export_flow/export_attempt.h"
#include "export_flow/fresh_export_read.h"
#include "export_flow/staged_publication.h"
#include "net/curl_transport.h"
#include "sealing/sealed_metadata.h"
#include "sealing/sealed_metadata_custody.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::export_flow {
namespace {

namespace fs = std::filesystem;
using core::json::Value;
using custody::CustodyPurpose;

// These ids go into both the context the envelopes are sealed under and the trusted context the
// export opens them with. Change one here rather than in a single user, or the two sides stop
// agreeing.
constexpr std::string_view kMeeting = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
constexpr std::string_view kUserKeyId = "0190a0b1-0000-7abc-9def-0123456789ab";
constexpr std::string_view kAccount = test_support::fake_backend::AccountStore::kSeededId;
constexpr std::string_view kWriteId = "0190a0b3-2222-7333-9444-555566667777";
// The turn length of 5.0 seconds is repeated in transcript_body, and 1440 * 5 = 7200 is the
// duration_seconds the meeting states; the three have to move together.
constexpr int kTurns = 1440;  // one every five seconds for two hours

// Byte i is start + i, cut to eight bits. Nothing here is random, so separate calls, even in
// separate processes, give the same key material.
security::SecureBytes counting(std::size_t size, unsigned start) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte(static_cast<unsigned char>(start + i));
  return security::SecureBytes::copy_of(bytes);
}

// The backend's child process seals with its own call of this function and the parent opens with
// another, so the result must not depend on anything that differs between them. The ranges handed
// to counting do not overlap: 0x71 to 0x80, 0x11 to 0x30 and 0x31 to 0x50.
custody::CustodyRecord record() {
  custody::CustodyRecordFields fields;
  fields.account_id = std::string(kAccount);
  fields.state = custody::CustodyState::FULL;
  fields.captured_at = 1767225600.0;
  fields.recovery_secret = counting(16, 0x71);
  fields.uk_private = counting(32, 0x11);
  fields.uak_seed = counting(32, 0x31);
  fields.captured_rrev = 1;
  fields.captured_blob_digest = "1ef79b86460c8b94d88256a19393d39332941ddc3f72dad4b2ed0f3909d6e61e";
  return custody::CustodyRecord::make(std::move(fields));
}

// What the reading side already knows about the meeting, given to the export as its trusted
// context. Each field here has the same value in the context that sealed() writes.
Value trusted() {
  return Value{{"id", kMeeting}, {"acct", kAccount}, {"own", "personal"},
               {"gen", 0},       {"mke", 0},         {"uk_kid", kUserKeyId}};
}

// Only obj and the text differ between calls, so each section gets an envelope whose context names
// its own kind. The text is passed on as a view of its bytes and has to live until sealing
// returns.
Value sealed(const custody::CustodyRecord& custody, std::string_view obj, std::string_view text) {
  const Value ctx{{"v", 2},
                  {"id", kMeeting},
                  {"alg", "A256GCM"},
                  {"obj", obj},
                  {"wid", kWriteId},
                  {"acct", kAccount},
                  {"suite", "hpke-x25519-sha256-a256gcm"},
                  {"gen", 0},
                  {"mke", 0},
                  {"own", "personal"},
                  {"pep", 0}};
  // Purpose and key id must match the opening side, which uses RECOVERY in both SealedServer::open
  // and the export request.
  return sealing::seal_envelope(std::as_bytes(std::span(text)), ctx, custody, CustodyPurpose::RECOVERY, kUserKeyId);
}

// Each turn is 14 words of 11 characters with spaces between, 14 * 12 - 1 = 167 characters. Turn 1
// runs from 5.0 to 9.5 seconds, leaving half a second before turn 2. Every third turn, 480 in all,
// belongs to "Speaker 1", the name the sealed renames map to "Ana".
std::string transcript_body() {
  std::vector<core::Segment> segments;
  for (int t = 0; t < kTurns; ++t) {
    std::string text;
    for (int w = 0; w < 14; ++w) text += fmt::format("word{:04d}x{:02d} ", t, w);
    text.pop_back();
    segments.emplace_back(t % 3 == 0 ? "Speaker 1" : "Speaker 2", t * 5.0, t * 5.0 + 4.5, text);
  }
  api::RemoteTranscript remote;
  remote.transcript = core::Transcript{std::move(segments), "en", kTurns * 5.0};
  remote.status = "final";
  return remote.to_dict().dump();
}

std::string notes_body() {
  api::NotesEnvelope envelope;
  envelope.notes.title = "Quarterly planning";
  envelope.notes.summary = "We agreed on the plan for the quarter and who carries each part of it.";
  for (int i = 0; i < 20; ++i)
    envelope.notes.key_points.push_back(fmt::format("Key point number {} of the meeting", i));
  envelope.model = "notes-model";
  envelope.generated_at = "2026-03-04T12:35:00Z";
  return envelope.to_dict().dump();
}

// The backend's answers, opened as the sealed content client opens them:
// each section read opens its whole envelope on this device.
struct SealedServer final : ContentReader {
  // Held by reference, so the record has to outlive the server; both users declare it first.
  const custody::CustodyRecord& custody;
  Value meeting;
  Value transcript;
  Value notes;

  // Seals all four envelopes up front, so an export pays only for opening them. The parameter
  // hides the free function record() in here.
  explicit SealedServer(const custody::CustodyRecord& record)
      : custody(record),
        transcript(sealed(record, "transcript", transcript_body())),
        notes(sealed(record, "notes", notes_body())) {
    // The title and the renames carry their revisions inside the meeting, while those of the
    // transcript and the notes come back with each section read.
    const Value facts_title{{"revision", 2}, {"representation", "sealed"}};
    const Value facts_renames{{"revision", 3}, {"representation", "sealed"}};
    meeting = Value{{"id", kMeeting},
                    {"updated_at", "2026-03-04T12:30:00Z"},
                    {"deleted_at", nullptr},
                    {"transcript_status", "final"},
                    {"notes_status", "ready"},
                    {"content_state", Value{{"title", facts_title}, {"speaker_renames", facts_renames}}},
                    {"title_envelope", sealed(record, "title", "Quarterly planning")},
                    {"speaker_renames_envelope", sealed(record, "speaker_renames", R"({"Speaker 1":"Ana"})")},
                    {"started_at", "2026-03-04T10:30:00Z"},
                    {"ended_at", "2026-03-04T12:30:00Z"},
                    {"duration_seconds", 7200.0}};
  }
  // Dumping and parsing the envelope again gives each read the JSON work an answer arriving as
  // text would need. The plaintext is opened anew every time; nothing is kept between reads.
  api::SealedRead open(const Value& envelope, std::int64_t revision, const Value& context) const {
    api::SealedRead read;
    read.representation = "sealed";
    read.revision = revision;
    read.plaintext = sealing::open_envelope(Value::parse(envelope.dump()), custody, CustodyPurpose::RECOVERY, context);
    return read;
  }
  // The id, record, purpose and boundary passed in are ignored in favour of the server's own
  // record and RECOVERY. That works because measure_export asks for the same meeting with an equal
  // record and the same purpose.
  api::SealedRead read_transcript(std::string_view, const custody::CustodyRecord&, CustodyPurpose, const Value& context,
                                  std::uint64_t) override {
    return open(transcript, 5, context);
  }
  api::SealedRead read_notes(std::string_view, const custody::CustodyRecord&, CustodyPurpose, const Value& context,
                             std::uint64_t) override {
    // Revisions 5 and 7 are repeated where the fake backend is filled; keep them equal so both
    // benchmarks export the same content.
    return open(notes, 7, context);
  }
};

using BoundaryProvider = std::function<std::uint64_t()>;

// Apart from the boundary, each provider gives the same answer on every call, so account, content
// mode and access stay put from capture to commit. The boundary comes from the caller, since one
// benchmark fixes it and the other reads it from a live client.
std::shared_ptr<const ExportAttempt> still_attempt(std::stop_source& cancel, const BoundaryProvider& boundary) {
  AuthorityProviders providers;
  providers.identity = [] { return ExportIdentity{std::string(kAccount), "https://api.elvarin.test"}; };
  providers.boundary = boundary;
  providers.custody = [] { return CustodyAnswer{}; };
  providers.content_mode = [] { return sealing::ContentMode::SEALED; };
  providers.access = [] { return true; };
  return ExportAttempt::capture(std::move(providers), cancel.get_token());
}

struct Rendered {
  std::vector<std::uint8_t> docx;
  std::vector<std::uint8_t> pdf;
};

// Both sides of the ratio go through here, so they run the same writers in the same order, Word
// first, on equal documents.
Rendered render(const document_export::Document& document) {
  return Rendered{document_export::render_docx(document), document_export::render_pdf(document)};
}

// The export from its first read to its last rename, then the writers alone.
void measure_export(benchmark::State& state, ContentReader& reader, const RawMeetingRead& raw_meeting,
                    const BoundaryProvider& boundary) {
  const custody::CustodyRecord custody = record();
  const Value context = trusted();
  // The process id keeps runs going on at the same time out of each other's folder. Both
  // benchmarks in one process use the same path, one after the other.
  const fs::path folder = fs::temp_directory_path() / fmt::format("elvarin-export-bench-{}", ::getpid());
  fs::create_directories(folder);
  std::stop_source cancel;
  // Filled by the first export and dereferenced by the baseline without a check, so an export has
  // to finish before the first baseline run.
  std::optional<document_export::Document> baseline_document;
  std::size_t bytes = 0;

  const bench::AlternatingRatio timed = bench::measure_alternating_ratio(
      state,
      [&] {
        return bench::seconds_of([&] {
          // A new attempt each round, captured inside the timing. The same one serves the read and
          // the commit, which ties what is published to the conditions it was read under.
          const auto attempt = still_attempt(cancel, boundary);
          const ExportReadRequest request{
              .meeting_id = kMeeting,
              .attempt = attempt,
              .raw_meeting = raw_meeting,
              .content_reader = reader,
              .opener_factory = sealing::make_envelope_opener,
              .record = custody,
              .purpose = CustodyPurpose::RECOVERY,
              .trusted = context,
          };
          const auto snapshot = read_verified_export(request);
          const document_export::Document document = document_export::build_document(snapshot);
          const Rendered files = render(document);
          const std::vector<ExportArtifact> artifacts{{".docx", files.docx}, {".pdf", files.pdf}};
          // The order is fixed: staging takes both finished files, commit needs the attempt, and
          // settle ends the publication. All three are part of the measured export.
          StagedPublication publication = StagedPublication::stage(artifacts, snapshot, folder);
          publication.commit(*attempt);
          publication.settle();
          bytes = files.docx.size() + files.pdf.size();
          // This copy is made in the first round only and falls within that round's export time.
          if (!baseline_document) baseline_document = document;
        });
      },
      [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(render(*baseline_document)); }); });
  state.counters["time_ratio"] = timed.ratio;
  state.counters["export_ms"] = timed.ours_seconds * 1e3;
  state.counters["writers_ms"] = timed.baseline_seconds * 1e3;
  state.counters["turns"] = kTurns;
  state.counters["file_bytes"] = static_cast<double>(bytes);
  // Runs after the last round, outside the timing, so a later benchmark in this process starts
  // with an empty folder.
  fs::remove_all(folder);
}

void BM_ProtectedExportInMemory(benchmark::State& state) {
  const custody::CustodyRecord custody = record();
  SealedServer server(custody);
  // The meeting is parsed from text on every read, as the sections are, and the boundary stays at
  // 11, so no export here sees it move.
  measure_export(
      state, server, [&server](std::string_view, std::uint64_t) { return Value::parse(server.meeting.dump()); },
      [] { return std::uint64_t{11}; });
}
// With manual time the library reports what the measuring code sets for an iteration; the loop's
// own clock would also count the baseline render.
BENCHMARK(BM_ProtectedExportInMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(elvarin::bench::rounds(6));

// The meeting, its sealed sections and their revisions on the fake backend.
bench::ChildBackend& backend() {
  // Forked before the first thread; left to the process's end.
  static auto* instance = new bench::ChildBackend([](test_support::fake_backend::FakeBackend& fake) {
    fake.state().set_record_bodies(false);
    // Runs in the child. The SealedServer serves only as a source of envelopes here: they are
    // copied into the fake's state, and the server and its record end with this function.
    const custody::CustodyRecord custody = record();
    const SealedServer server(custody);
    fake.state().meetings().insert(std::string(kAccount), server.meeting);
    auto& sections = test_support::fake_backend::sealed_content(fake.state());
    // Held across the whole loop, because object_locked expects its caller to own this mutex.
    std::lock_guard lock(sections.mutex());
    for (const auto& [obj, envelope, revision] :
         {std::tuple{"transcript", &server.transcript, 5}, std::tuple{"notes", &server.notes, 7}}) {
      auto& object = sections.object_locked(std::string(kAccount), std::string(kMeeting), obj);
      object.envelope = *envelope;
      object.revision = revision;
    }
  });
  return *instance;
}

// Lets every content check pass and forgets what it is told, so the latch adds no state or work to
// the measured reads.
class NoLatch final : public api::SealedContentLatch {
 public:
  void check_content(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  void observe_content_sealed(std::string_view) override {}
};

void BM_ProtectedExportThroughTheBackend(benchmark::State& state) {
  api::ClientOptions options;
  options.base_url = backend().url("");
  options.token_store = std::make_shared<api::InMemoryTokenStore>(backend().pair());
  // A factory rather than a transport: each call makes a new CurlTransport owned by whoever asked
  // for it.
  options.transport = [] { return std::make_unique<net::CurlTransport>(); };
  api::ElvarinClient client(options);
  NoLatch latch;
  api::SealedContentClient sealed_client(client, latch, std::string(kAccount), false);
  SealedClientContentReader reader(sealed_client);
  api::ContentRoutes routes = api::content_routes(client);
  measure_export(
      state, reader,
      [&routes](std::string_view id, std::uint64_t boundary) { return routes.raw_meeting(id, boundary); },
      [state = client.coordinator()] { return state->boundary(); });
  // Closed only after measure_export returns, since the reader, the routes and the boundary all
  // work through this client until then.
  client.close();
}
BENCHMARK(BM_ProtectedExportThroughTheBackend)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(elvarin::bench::rounds(6));

}  // namespace
}  // namespace elvarin::export_flow

int main(int argc, char** argv) {
  // Comes first because Qt and the benchmark library may start threads. The child is forked even
  // when a filter selects only the in-memory benchmark.
  elvarin::export_flow::backend();  // a child holds only the forking thread
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
