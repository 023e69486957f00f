// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A 64 MiB sealed transcript written end to end (seal, upload session,
// chunks, completion, commit) through the real client and the libcurl
// transport to the fake backend on loopback, with the backend in a child
// process so its storing, hashing and parsing cost neither side's heap:
//  - the client's heap peak over its level before the write (operator new
//    only; libcurl's malloc is not seen), against the plaintext;
//  - the time of the write, and of the upload of an already sealed envelope,
//    next to bare libcurl PUTs of the same chunks in the same run, the two
//    taking turns to go first.
//
// Targets: heap peak at most 2 times the plaintext; time at most 1.25 times
// the bare PUTs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/sealed_content/sealed_content_client.h"
#include "api/session/token_store.h"
#include "common/child_backend.h"
#include "common/heap_peak.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"

namespace {

namespace api = elvarin::api;
namespace crypto = elvarin::crypto;
namespace security = elvarin::security;
using elvarin::bench::ChildBackend;
using elvarin::test_support::fake_backend::AccountStore;
using elvarin::test_support::fake_backend::FakeBackend;

// The largest transcript plaintext: the ciphertext cap less the tag.
constexpr std::size_t kPlaintextBytes = (64u << 20) - crypto::kEnvelopeTagBytes;
constexpr double kMiB = 1024.0 * 1024.0;

// A request log without bodies.
ChildBackend& backend() {
  // Forked before the first client starts a thread; left to the process's end.
  static ChildBackend* instance =
      new ChildBackend([](FakeBackend& backend) { backend.state().set_record_bodies(false); });
  return *instance;
}

api::ElvarinClient make_client() {
  api::ClientOptions options;
  options.base_url = backend().url("");
  options.token_store = std::make_shared<api::InMemoryTokenStore>(backend().pair());
  options.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
  options.timeout = api::Seconds(600.0);
  return api::ElvarinClient(options);
}

std::string new_meeting(api::ContentRoutes& routes) {
  const std::string id = elvarin::core::uuid7();
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  return id;
}

class NoLatch final : public api::SealedContentLatch {
 public:
  void check_content(std::string_view, std::string_view, std::string_view, std::string_view) override {}
  void observe_content_sealed(std::string_view) override {}
};

api::SealedCustody custody() {
  const std::vector<std::byte> key(32, std::byte{0x11});
  return api::SealedCustody{
      true,
      crypto::EnvelopeCustody{
          AccountStore::kSeededId, [key]() -> std::optional<crypto::CustodyMaterial> {
            return crypto::CustodyMaterial{security::SecureBytes::copy_of(key), security::SecureBytes::copy_of(key)};
          }}};
}

// Transcript-like text: numbered lines of words.
const std::vector<std::byte>& plaintext() {
  static const std::vector<std::byte> bytes = [] {
    // A run-once pass seals 4 MiB: only running to the end counts there.
    std::vector<std::byte> text(elvarin::bench::sized(kPlaintextBytes, std::size_t{4} << 20));
    const std::string line = "[00:12:34] Speaker 2: so the next step is to move the review to Thursday.\n";
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::byte>(line[i % line.size()]);
    return text;
  }();
  return bytes;
}

// The baseline: one reused easy handle PUTting each chunk from memory.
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
  BarePut(const BarePut&) = delete;
  BarePut& operator=(const BarePut&) = delete;

  void put(const std::string& url, const char* data, std::size_t count) {
    at_ = data;
    left_ = count;
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(count));
    curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &BarePut::read);
    curl_easy_setopt(easy_, CURLOPT_READDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &BarePut::discard);
    long status = 0;
    if (curl_easy_perform(easy_) != CURLE_OK) throw std::runtime_error("bare PUT failed");
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 204) throw std::runtime_error("bare PUT refused");
  }

 private:
  static std::size_t read(char* out, std::size_t size, std::size_t count, void* self_pointer) {
    auto* self = static_cast<BarePut*>(self_pointer);
    const std::size_t piece = std::min(size * count, self->left_);
    std::memcpy(out, self->at_, piece);
    self->at_ += piece;
    self->left_ -= piece;
    return piece;
  }
  static std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

  CURL* easy_;
  curl_slist* headers_ = nullptr;
  const char* at_ = nullptr;
  std::size_t left_ = 0;
};

// Bare PUTs of `envelope` in the chunks of a session the client opened for
// it (the opening is not timed); answers the seconds of the PUTs.
double bare_chunk_puts(api::SealedContentClient& sealed, const std::string& meeting, const std::string& envelope) {
  const auto bytes = std::as_bytes(std::span(envelope.data(), envelope.size()));
  const api::SealedDeclaration declaration = api::declare_payload("sealed_write", "transcript", meeting, 0, bytes);
  const api::SealedUploadSession session = sealed.create_upload(declaration, elvarin::core::uuid7(), std::nullopt);
  const auto chunk = static_cast<std::size_t>(session.chunk_size);
  const std::string base = backend().url(std::string(api::CONTENT_UPLOADS_PATH) + "/" + session.upload_id + "/chunks/");
  BarePut bare;
  return elvarin::bench::seconds_of([&] {
    std::size_t index = 0;
    for (std::size_t offset = 0; offset < envelope.size(); offset += chunk, ++index) {
      bare.put(base + std::to_string(index), envelope.data() + offset, std::min(chunk, envelope.size() - offset));
    }
  });
}

// The whole write: seal, upload, commit.
void BM_SealedTranscriptWriteAgainstBareCurl(benchmark::State& state) {
  api::ElvarinClient client = make_client();
  api::ContentRoutes routes = api::content_routes(client);
  NoLatch latch;
  api::SealedContentClient sealed(client, latch, AccountStore::kSeededId, true);
  const api::SealedCustody keys = custody();
  const std::string kid = elvarin::core::uuid7();
  const std::vector<std::byte>& text = plaintext();
  const std::string envelope =
      sealed.seal_payload(text, "transcript", elvarin::core::uuid7(), elvarin::core::uuid7(), keys, kid);
  double heap_peak = 0;
  const elvarin::bench::AlternatingRatio ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        const std::string meeting = new_meeting(routes);
        double seconds = 0;
        {
          const elvarin::bench::HeapPeak peak;
          seconds = elvarin::bench::seconds_of([&] {
            benchmark::DoNotOptimize(sealed.write_sealed_content("transcript", meeting, text, 0, keys, kid));
          });
          heap_peak = std::max(heap_peak, peak.bytes());
        }
        return seconds;
      },
      [&] { return bare_chunk_puts(sealed, new_meeting(routes), envelope); });
  if (!elvarin::bench::HeapPeak::counting()) state.SkipWithError("the counting operator new is not linked");
  state.counters["plaintext_MiB"] = static_cast<double>(text.size()) / kMiB;
  state.counters["envelope_MiB"] = static_cast<double>(envelope.size()) / kMiB;
  state.counters["heap_peak_MiB"] = heap_peak / kMiB;
  state.counters["peak_over_plaintext"] = heap_peak / static_cast<double>(text.size());
  state.counters["write_over_bare_time"] = ratio.ratio;
  state.counters["write_s"] = ratio.ours_seconds;
  state.counters["bare_s"] = ratio.baseline_seconds;
}
BENCHMARK(BM_SealedTranscriptWriteAgainstBareCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(4))
    ->UseManualTime();

// The upload half alone (open, chunks, completion) of an envelope already
// sealed: the transport's share of the write. The upload refuses an
// envelope sealed for another meeting, so each round seals (untimed) for
// the meeting it uploads to.
void BM_SealedEnvelopeUploadAgainstBareCurl(benchmark::State& state) {
  api::ElvarinClient client = make_client();
  api::ContentRoutes routes = api::content_routes(client);
  NoLatch latch;
  api::SealedContentClient sealed(client, latch, AccountStore::kSeededId, true);
  const api::SealedCustody keys = custody();
  const std::string kid = elvarin::core::uuid7();
  const std::string envelope =
      sealed.seal_payload(plaintext(), "transcript", elvarin::core::uuid7(), elvarin::core::uuid7(), keys, kid);
  double heap_peak = 0;
  const elvarin::bench::AlternatingRatio ratio = elvarin::bench::measure_alternating_ratio(
      state,
      [&] {
        const std::string meeting = new_meeting(routes);
        const std::string own =
            sealed.seal_payload(plaintext(), "transcript", meeting, elvarin::core::uuid7(), keys, kid);
        const auto bytes = std::as_bytes(std::span(own.data(), own.size()));
        const elvarin::bench::HeapPeak peak;
        const double seconds = elvarin::bench::seconds_of(
            [&] { benchmark::DoNotOptimize(sealed.upload_payload("sealed_write", "transcript", meeting, 0, bytes)); });
        heap_peak = std::max(heap_peak, peak.bytes());
        return seconds;
      },
      [&] { return bare_chunk_puts(sealed, new_meeting(routes), envelope); });
  state.counters["heap_peak_MiB"] = heap_peak / kMiB;
  state.counters["upload_over_bare_time"] = ratio.ratio;
  state.counters["upload_s"] = ratio.ours_seconds;
  state.counters["bare_s"] = ratio.baseline_seconds;
}
BENCHMARK(BM_SealedEnvelopeUploadAgainstBareCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(4))
    ->UseManualTime();

// The seal half alone (no network): what the write spends before its
// first byte is sent.
void BM_SealedTranscriptSeal(benchmark::State& state) {
  api::ElvarinClient client = make_client();
  NoLatch latch;
  api::SealedContentClient sealed(client, latch, AccountStore::kSeededId, true);
  const api::SealedCustody keys = custody();
  const std::string kid = elvarin::core::uuid7();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        sealed.seal_payload(plaintext(), "transcript", elvarin::core::uuid7(), elvarin::core::uuid7(), keys, kid));
  }
}
BENCHMARK(BM_SealedTranscriptSeal)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(4));

}  // namespace
