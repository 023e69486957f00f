// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The batch transcriber's upload of a 2-hour two-channel recording held in
// a real encrypted journal, to the fake backend on loopback, through the
// real client (read leases, decryption, WAV encoding, hash pass, chunk
// PUTs, job start and polls): its heap peak over the level before it, and
// its time next to bare libcurl PUTs of the same chunks, read from the
// same journal through the same WAV reader, in the same run. The backend
// runs in a child process, so its hashing costs neither side.
//
// Targets: heap peak at most 24 MiB; time at most 1.3 times the bare PUTs.
//
// The floor row times what any client of this upload must do at least:
// the payload's key comes from its digest, so one whole read-and-hash pass
// through the reader (as the client's own, in the client's block size)
// comes before the same bare PUTs; its ratio to the bare PUTs, in the same
// run, is the best the client's figure can be.
//
// The pass row shows how much of that pass is left over its longer part:
// it times the client's pass (reading ahead while hashing) against, in the
// same round, the reads alone and SHA-256 alone over as many bytes.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/routes/content_client.h"
#include "api/routes/upload_reader.h"
#include "api/session/token_store.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "common/child_backend.h"
#include "common/heap_peak.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "core/sha256.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "security/in_memory_vault.h"
#include "support/fake_backend/fake_backend.h"
#include "transcription/cloud_transcriber.h"
#include "transcription/wav_reader.h"

namespace {

namespace api = elvarin::api;
namespace audio = elvarin::audio;
namespace transcription = elvarin::transcription;
using elvarin::bench::ChildBackend;
using elvarin::test_support::fake_backend::FakeBackend;

constexpr std::int64_t kSeconds = 2 * 3600;
constexpr std::int64_t kRate = 16000;
constexpr double kMiB = 1024.0 * 1024.0;

// Hash-only uploads, no request bodies kept.
ChildBackend& backend() {
  // Forked before the first thread starts; left to the process's end.
  static ChildBackend* instance = new ChildBackend([](FakeBackend& backend) {
    backend.state().content().set_keep_audio(false);
    backend.state().set_record_bodies(false);
  });
  return *instance;
}

api::ElvarinClient make_client() {
  const api::TokenPair& pair = backend().pair();
  api::ClientOptions options;
  options.base_url = backend().base_url();
  options.token_store = std::make_shared<api::InMemoryTokenStore>(
      api::TokenPair{pair.access_token, pair.refresh_token, std::chrono::seconds(3600)});
  options.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
  options.timeout = api::Seconds(600.0);
  options.authority = [](std::uint64_t boundary) {
    return elvarin::sealing::AuthoritySnapshot{
        std::string(elvarin::test_support::fake_backend::AccountStore::kSeededId),
        elvarin::sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
  };
  return api::ElvarinClient(std::move(options));
}

// The recording: two hours of a tone on each channel, in a sealed journal.
struct Journal {
  explicit Journal(const std::filesystem::path& folder) {
    audio::JournalManagerOptions options;
    manager = std::make_shared<audio::RecordingJournalManager>(folder, vault, options);
    const std::string id = elvarin::core::uuid7();
    session = manager->create_session(audio::NewRecording{id, "meet-" + id, "acct", "https://svc",
                                                          "2026-03-05T14:07:00Z", "windows-wasapi", true, 7200.0});
    audio::Samples second(kRate);
    for (std::int64_t s = 0; s < kSeconds; ++s) {
      for (auto* channel : {session->mic().get(), session->loopback().get()}) {
        const double step = channel == session->mic().get() ? 0.17 : 0.29;
        for (std::int64_t i = 0; i < kRate; ++i) second[i] = static_cast<float>(0.4 * std::sin(step * (s * kRate + i)));
        // Let the writer keep up so no block is cut at the queue's bound.
        while (channel->remaining_queue_samples().value_or(kRate) < kRate) usleep(1000);
        channel->append(second);
      }
    }
    session->seal();
  }
  elvarin::security::InMemoryVault vault;
  std::shared_ptr<audio::RecordingJournalManager> manager;
  std::shared_ptr<audio::RecordingJournalSession> session;
};

// The half-gigabyte folder goes at exit; the journal itself is left to the
// process's end, as its locks' per-thread state is gone by the time static
// objects are destroyed.
Journal& recording() {
  static elvarin::bench::ScratchDir scratch;
  static Journal* instance = new Journal(scratch.path());
  return *instance;
}

std::string new_meeting(api::ContentRoutes& routes) {
  const std::string id = elvarin::core::uuid7();
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  return id;
}

class NoSleep final : public elvarin::core::Sleeper {
 public:
  void sleep_for(std::chrono::steady_clock::duration) override {}
};

// One reused easy handle PUTting a chunk already in memory.
class BarePut {
 public:
  BarePut() : easy_(curl_easy_init()) {
    for (const std::string& line : {"Authorization: Bearer " + backend().pair().access_token,
                                    std::string("Content-Type: application/octet-stream"), std::string("Expect:")}) {
      headers_ = curl_slist_append(headers_, line.c_str());
    }
  }
  ~BarePut() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  void put(const std::string& url, const std::string& body) {
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &BarePut::discard);
    long status = 0;
    if (curl_easy_perform(easy_) != CURLE_OK) throw std::runtime_error("bare PUT failed");
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 != 2) throw std::runtime_error("bare PUT refused");
  }

 private:
  static std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }
  CURL* easy_;
  curl_slist* headers_ = nullptr;
};

// An upload session opened through the client, untimed, for bare PUTs.
struct BareSession {
  BareSession(api::ElvarinClient& client, api::ContentRoutes& routes, std::uint64_t size) {
    const std::string meeting = new_meeting(routes);
    api::ContentRequest open{"POST", "/v1/meetings/" + meeting + "/audio", {}};
    open.options.json = elvarin::core::json::Value{{"content_type", "audio/wav"}, {"size_bytes", size}};
    open.options.headers.push_back({"Idempotency-Key", "bare-" + meeting});
    const std::string upload_id =
        api::json_answer(client.request(open.method, open.path, open.options)).at("upload_id").get<std::string>();
    base = backend().base_url() + "/v1/meetings/" + meeting + "/audio/" + upload_id + "/";
  }
  std::string base;
};

// The chunks read from `reader` and each PUT bare: the seconds it took.
double bare_puts(const transcription::Pcm16WavReader& reader, const BareSession& session) {
  BarePut bare;
  const std::uint64_t size = reader.size_bytes();
  return elvarin::bench::seconds_of([&] {
    std::uint64_t index = 0;
    for (std::uint64_t offset = 0; offset < size; offset += api::DEFAULT_CHUNK_SIZE, ++index) {
      const auto chunk =
          reader.read(static_cast<std::int64_t>(offset),
                      static_cast<std::int64_t>(std::min<std::uint64_t>(api::DEFAULT_CHUNK_SIZE, size - offset)));
      bare.put(session.base + std::to_string(index), *chunk);
      api::scrub(chunk);
    }
  });
}

transcription::Pcm16WavReader journal_reader(const Journal& journal) {
  return transcription::wav_reader_from_ring_buffers(*journal.session->mic(), journal.session->loopback().get());
}

// The same chunks from the same reader, each PUT bare.
double bare_round(api::ElvarinClient& client, api::ContentRoutes& routes, const Journal& journal, std::uint64_t& size) {
  const auto lease = journal.session->read_lease();
  const transcription::Pcm16WavReader reader = journal_reader(journal);
  size = reader.size_bytes();
  const BareSession session(client, routes, size);
  return bare_puts(reader, session);
}

void BM_JournalUploadAgainstBareCurl(benchmark::State& state) {
  (void)backend();
  Journal& journal = recording();
  api::ElvarinClient client = make_client();
  api::ContentRoutes routes = api::content_routes(client);
  NoSleep no_sleep;
  double heap_peak = 0;
  std::uint64_t size = 0;
  const auto ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        const std::string meeting = new_meeting(routes);
        transcription::CloudTranscriberOptions options;
        options.sleep = &no_sleep;
        transcription::CloudTranscriber transcriber(client, meeting, transcription::plaintext_transcript_reader(client),
                                                    options);
        double seconds = 0;
        {
          const elvarin::bench::HeapPeak peak;
          seconds = elvarin::bench::seconds_of([&] {
            (void)transcriber.transcribe_buffers(*journal.session->mic(), journal.session->loopback().get());
          });
          heap_peak = std::max(heap_peak, peak.bytes());
        }
        if (!transcriber.final_transcript_proof()) state.SkipWithError("no proven transcript");
        return seconds;
      },
      [&] { return bare_round(client, routes, journal, size); });
  if (!elvarin::bench::HeapPeak::counting()) state.SkipWithError("the counting operator new is not linked");
  state.counters["recording_MiB"] = static_cast<double>(size) / kMiB;
  state.counters["heap_peak_MiB"] = heap_peak / kMiB;
  state.counters["upload_s"] = ratio.ours_seconds;
  state.counters["bare_put_s"] = ratio.baseline_seconds;
  state.counters["upload_over_bare_time"] = ratio.ratio;
}
BENCHMARK(BM_JournalUploadAgainstBareCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(2))
    ->UseManualTime();

// The floor: one read-and-hash pass, then the bare PUTs, over one reader.
void BM_HashPassThenBarePutsAgainstBareCurl(benchmark::State& state) {
  (void)backend();
  Journal& journal = recording();
  api::ElvarinClient client = make_client();
  api::ContentRoutes routes = api::content_routes(client);
  std::uint64_t size = 0;
  double hash_seconds = 0;
  const auto ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        const auto lease = journal.session->read_lease();
        const transcription::Pcm16WavReader reader = journal_reader(journal);
        const BareSession session(client, routes, reader.size_bytes());
        hash_seconds = elvarin::bench::seconds_of([&] {
          benchmark::DoNotOptimize(
              api::digest_reader(reader.chunk_reader(), reader.size_bytes(), api::kDigestBlockSize));
        });
        return hash_seconds + bare_puts(reader, session);
      },
      [&] { return bare_round(client, routes, journal, size); });
  state.counters["recording_MiB"] = static_cast<double>(size) / kMiB;
  state.counters["hash_pass_s"] = hash_seconds;
  state.counters["floor_s"] = ratio.ours_seconds;
  state.counters["bare_put_s"] = ratio.baseline_seconds;
  state.counters["floor_over_bare_time"] = ratio.ratio;
}

BENCHMARK(BM_HashPassThenBarePutsAgainstBareCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(2))
    ->UseManualTime();

// The client's digest pass against the longer of its parts, each alone.
void BM_DigestPassAgainstItsLongerPart(benchmark::State& state) {
  Journal& journal = recording();
  std::uint64_t size = 0;
  double read_seconds = 0;
  double hash_seconds = 0;
  const auto ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        const auto lease = journal.session->read_lease();
        const transcription::Pcm16WavReader reader = journal_reader(journal);
        size = reader.size_bytes();
        return elvarin::bench::seconds_of(
            [&] { benchmark::DoNotOptimize(api::digest_reader(reader.chunk_reader(), size, api::kDigestBlockSize)); });
      },
      [&] {
        const auto lease = journal.session->read_lease();
        const transcription::Pcm16WavReader reader = journal_reader(journal);
        const std::uint64_t total = reader.size_bytes();
        const auto block_at = [total](std::uint64_t offset) {
          return static_cast<std::int64_t>(std::min<std::uint64_t>(api::kDigestBlockSize, total - offset));
        };
        read_seconds = elvarin::bench::seconds_of([&] {
          for (std::uint64_t offset = 0; offset < total; offset += api::kDigestBlockSize) {
            const auto block = reader.read(static_cast<std::int64_t>(offset), block_at(offset));
            benchmark::DoNotOptimize(block->data());
            api::scrub(block);
          }
        });
        const std::string block(api::kDigestBlockSize, '\x5a');
        hash_seconds = elvarin::bench::seconds_of([&] {
          elvarin::core::Sha256 hash;
          for (std::uint64_t offset = 0; offset < total; offset += api::kDigestBlockSize) {
            hash.update(std::string_view(block).substr(0, static_cast<std::size_t>(block_at(offset))));
          }
          benchmark::DoNotOptimize(hash.hex_digest());
        });
        return std::max(read_seconds, hash_seconds);
      });
  state.counters["recording_MiB"] = static_cast<double>(size) / kMiB;
  state.counters["digest_pass_s"] = ratio.ours_seconds;
  state.counters["read_alone_s"] = read_seconds;
  state.counters["hash_alone_s"] = hash_seconds;
  state.counters["pass_over_longer_part"] = ratio.ratio;
}
BENCHMARK(BM_DigestPassAgainstItsLongerPart)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(4))
    ->UseManualTime();

}  // namespace
