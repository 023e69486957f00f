// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The resumable audio upload of a generated 1 GiB two-channel recording to
// the fake backend on loopback, through the real client (hash pass, retry
// loop, pipeline, libcurl transport): the client's heap peak, and the
// throughput next to bare libcurl PUTs of the same bytes in the same 8 MiB
// chunks, measured in the same run. The backend runs in a child process, so
// its hashing of the chunks costs neither side's time or heap.
//
// Targets: heap peak at most 64 MiB (one chunk in flight, never a second
// recording-sized copy).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/routes/content_keys.h"
#include "api/session/token_store.h"
#include "common/child_backend.h"
#include "common/heap_peak.h"
#include "common/process_memory.h"
#include "common/rounds.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"

namespace {

namespace api = elvarin::api;
using elvarin::bench::ChildBackend;
using elvarin::bench::read_all;
using elvarin::bench::read_text;
using elvarin::bench::status_kib;
using elvarin::bench::write_all;
using elvarin::bench::write_text;
using elvarin::test_support::fake_backend::FakeBackend;

constexpr std::uint64_t kRecordingBytes = 1ull << 30;
constexpr std::size_t kHeaderBytes = 44;
constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kChunk = api::DEFAULT_CHUNK_SIZE;
constexpr double kMiB = 1024.0 * 1024.0;

// A 16 kHz, 16-bit RIFF/WAVE recording of `size` bytes: microphone in
// channel 0, system audio in channel 1, generated from the offset so no
// copy of the whole recording ever exists. One second of frames repeats.
class GeneratedRecording {
 public:
  explicit GeneratedRecording(std::uint64_t size) : size_(size), header_(wave_header(size)) {
    period_.resize(kRate * 4);
    for (std::uint32_t frame = 0; frame < kRate; ++frame) {
      const double t = static_cast<double>(frame) / kRate;
      const auto mic = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * 220 * t));
      const auto system = static_cast<std::int16_t>(6000 * std::sin(2 * std::numbers::pi * 330 * t) +
                                                    1500 * std::sin(2 * std::numbers::pi * 1250 * t));
      put16(&period_[frame * 4], mic);
      put16(&period_[frame * 4 + 2], system);
    }
  }

  std::uint64_t size() const noexcept { return size_; }

  void fill(std::uint64_t offset, std::size_t count, char* out) const {
    while (count > 0) {
      std::size_t piece;
      if (offset < kHeaderBytes) {
        piece = std::min<std::size_t>(count, kHeaderBytes - offset);
        std::memcpy(out, header_.data() + offset, piece);
      } else {
        const std::size_t at = static_cast<std::size_t>((offset - kHeaderBytes) % period_.size());
        piece = std::min(count, period_.size() - at);
        std::memcpy(out, period_.data() + at, piece);
      }
      out += piece;
      offset += piece;
      count -= piece;
    }
  }

  // The upload's reader: a fresh buffer per range, as the journal reader gives.
  api::ReadChunk reader() const {
    return [this](std::uint64_t offset, std::size_t count) {
      auto buffer = std::make_shared<std::string>(count, '\0');
      fill(offset, count, buffer->data());
      return buffer;
    };
  }

 private:
  static void put16(char* at, std::int16_t value) {
    const auto bits = static_cast<std::uint16_t>(value);
    at[0] = static_cast<char>(bits & 0xff);
    at[1] = static_cast<char>(bits >> 8);
  }
  static void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  }
  static std::string wave_header(std::uint64_t size) {
    const auto data = static_cast<std::uint32_t>(size - kHeaderBytes);
    std::string h = "RIFF";
    put32(h, static_cast<std::uint32_t>(size - 8));
    h += "WAVEfmt ";
    put32(h, 16);
    h += std::string("\x01\x00\x02\x00", 4);  // PCM, two channels
    put32(h, kRate);
    put32(h, kRate * 4);                      // byte rate
    h += std::string("\x04\x00\x10\x00", 4);  // block align 4, 16 bits
    h += "data";
    put32(h, data);
    return h;
  }

  std::uint64_t size_;
  std::string header_;
  std::string period_;
};

const GeneratedRecording& recording() {
  static const GeneratedRecording instance(kRecordingBytes);
  return instance;
}

// Hash-only uploads and a request log without bodies, so the backend holds
// one chunk at a time, like the client. For each meeting id the parent
// sends, it answers whether that meeting's upload completed.
ChildBackend& backend() {
  // Forked before the first client starts a thread; left to the process's end.
  static ChildBackend* instance = new ChildBackend(
      [](FakeBackend& backend) {
        backend.state().content().set_keep_audio(false);
        backend.state().set_record_bodies(false);
      },
      [](FakeBackend& backend, int requests, int answers) {
        for (;;) {
          const std::string meeting = read_text(requests);
          const bool done = backend.state()
                                .content()
                                .uploaded_audio_sha256(
                                    std::string(elvarin::test_support::fake_backend::AccountStore::kSeededId), meeting)
                                .has_value();
          write_all(answers, done ? "1" : "0", 1);
        }
      });
  return *instance;
}

bool upload_completed(const std::string& meeting_id) {
  write_text(backend().to_child(), meeting_id);
  char answer = 0;
  read_all(backend().from_child(), &answer, 1);
  return answer == '1';
}

api::TokenPair seeded_pair() { return backend().pair(); }

api::ElvarinClient make_client() {
  api::ClientOptions options;
  options.base_url = backend().base_url();
  options.token_store = std::make_shared<api::InMemoryTokenStore>(seeded_pair());
  options.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
  options.timeout = api::Seconds(600.0);
  return api::ElvarinClient(options);
}

std::string new_meeting(api::ContentRoutes& routes) {
  const std::string id = elvarin::core::uuid7();
  routes.create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
  return id;
}

// The baseline: one reused easy handle PUTting each chunk, its bytes
// generated straight into libcurl's upload buffer.
class BarePut {
 public:
  BarePut() : easy_(curl_easy_init()) {
    for (const std::string& line : {"Authorization: Bearer " + seeded_pair().access_token,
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

  void put(const std::string& url, std::uint64_t offset, std::size_t count) {
    offset_ = offset;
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
    if (status / 100 != 2) throw std::runtime_error("bare PUT refused");
  }

 private:
  static std::size_t read(char* out, std::size_t size, std::size_t count, void* self_pointer) {
    auto* self = static_cast<BarePut*>(self_pointer);
    const std::size_t piece = std::min(size * count, self->left_);
    recording().fill(self->offset_, piece, out);
    self->offset_ += piece;
    self->left_ -= piece;
    return piece;
  }
  static std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::uint64_t offset_ = 0;
  std::size_t left_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same recording both ways in one iteration: bare chunk PUTs to an
// upload session opened through the client, then the client's whole upload
// (hash pass, create, chunks, complete) with its heap peak.
void BM_AudioUploadAgainstBareCurl(benchmark::State& state) {
  api::ElvarinClient client = make_client();
  api::ContentRoutes routes = api::content_routes(client);
  const GeneratedRecording& audio = recording();
  double bare_seconds = 0, upload_seconds = 0, heap_peak = 0, baseline = 0;
  for (auto _ : state) {
    // Baseline session: opened under its own key, not timed.
    const std::string bare_meeting = new_meeting(routes);
    api::ContentRequest open{"POST", "/v1/meetings/" + bare_meeting + "/audio", {}};
    open.options.json = elvarin::core::json::Value{{"content_type", "audio/wav"}, {"size_bytes", audio.size()}};
    open.options.headers.push_back({"Idempotency-Key", "bare-" + bare_meeting});
    const std::string upload_id =
        api::json_answer(client.request(open.method, open.path, open.options)).at("upload_id").get<std::string>();
    BarePut bare;
    const std::string base = backend().url("/v1/meetings/" + bare_meeting + "/audio/" + upload_id + "/");
    auto start = std::chrono::steady_clock::now();
    std::uint64_t index = 0;
    for (std::uint64_t offset = 0; offset < audio.size(); offset += kChunk, ++index) {
      bare.put(base + std::to_string(index), offset,
               static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, audio.size() - offset)));
    }
    bare_seconds = seconds_since(start);

    const std::string meeting = new_meeting(routes);
    baseline = static_cast<double>(status_kib("VmRSS")) * 1024.0;
    double duration = 0;
    {
      const elvarin::bench::HeapPeak peak;
      start = std::chrono::steady_clock::now();
      duration = routes.upload_audio_reader(meeting, static_cast<std::int64_t>(audio.size()), audio.reader());
      upload_seconds = seconds_since(start);
      heap_peak = peak.bytes();
    }
    if (duration <= 0) state.SkipWithError("no duration");
    if (!upload_completed(meeting)) state.SkipWithError("upload not completed");
  }
  if (!elvarin::bench::HeapPeak::counting()) state.SkipWithError("the counting operator new is not linked");
  const double mib = static_cast<double>(audio.size()) / kMiB;
  state.counters["bare_MiB_per_s"] = mib / bare_seconds;
  state.counters["upload_MiB_per_s"] = mib / upload_seconds;
  state.counters["upload_over_bare_time"] = upload_seconds / bare_seconds;
  state.counters["baseline_RSS_MiB"] = baseline / kMiB;
  state.counters["heap_peak_MiB"] = heap_peak / kMiB;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * audio.size()));
}
BENCHMARK(BM_AudioUploadAgainstBareCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(1))
    ->UseRealTime();

}  // namespace
