// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// CurlTransport against the fake backend on loopback: the cost of one small
// GET next to a bare libcurl GET of the same route (ratio in one run), and
// the heap a 90 MB answer costs when streamed through a sink (libcurl's own
// malloc buffers are not counted).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "common/bare_curl.h"
#include "common/heap_peak.h"
#include "common/large_route.h"
#include "common/rounds.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"

namespace {

using elvarin::test_support::fake_backend::FakeBackend;
namespace net = elvarin::net;
using elvarin::bench::BareCurl;

constexpr std::uint64_t kLargeBody = 90ull * 1000 * 1000;

FakeBackend& backend() {
  static FakeBackend* instance = [] {
    auto* created = new FakeBackend();
    created->start();
    elvarin::bench::add_large_route(*created, kLargeBody);
    return created;
  }();
  return *instance;
}

std::string bearer() { return "Bearer " + backend().accounts().seeded().tokens.access_token; }

// The baseline: a bare handle sending the same headers.
BareCurl bare_me() {
  return BareCurl(backend().url("/v1/me"), {"Authorization: " + bearer(), "Accept-Encoding: identity"});
}

net::HttpRequest small_get() {
  net::HttpRequest request;
  request.method = "GET";
  request.url = backend().url("/v1/me");
  request.headers = {{"Authorization", bearer()}, {"Accept", "application/json"}};
  return request;
}

void BM_BareCurlGet(benchmark::State& state) {
  BareCurl bare = bare_me();
  for (auto _ : state) benchmark::DoNotOptimize(bare.get());
}
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMicrosecond);

void BM_CurlTransportGet(benchmark::State& state) {
  net::CurlTransport transport;
  const net::HttpRequest request = small_get();
  for (auto _ : state) benchmark::DoNotOptimize(net::fetch(transport, request).body.size());
}
BENCHMARK(BM_CurlTransportGet)->Unit(benchmark::kMicrosecond);

// Both in one loop, alternating, so the ratio comes from the same run.
void BM_TransportOverheadRatio(benchmark::State& state) {
  BareCurl bare = bare_me();
  net::CurlTransport transport;
  const net::HttpRequest request = small_get();
  std::chrono::steady_clock::duration bare_time{}, transport_time{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare.get());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(net::fetch(transport, request).body.size());
    const auto t2 = std::chrono::steady_clock::now();
    bare_time += t1 - t0;
    transport_time += t2 - t1;
  }
  state.counters["transport_over_bare"] =
      std::chrono::duration<double>(transport_time) / std::chrono::duration<double>(bare_time);
}
BENCHMARK(BM_TransportOverheadRatio)->Unit(benchmark::kMicrosecond);

class CountingSink final : public net::ResponseHandler {
 public:
  explicit CountingSink(bool keep) : keep_(keep) {
    if (keep_) buffer_.reserve(kLargeBody);
  }
  net::BodyDecision on_head(const net::ResponseHead&) override { return net::BodyDecision::kContinue; }
  net::BodyDecision on_body(std::string_view chunk) override {
    received_ += chunk.size();
    if (keep_) buffer_.append(chunk);
    return net::BodyDecision::kContinue;
  }
  std::uint64_t received() const { return received_; }

 private:
  bool keep_;
  std::string buffer_;
  std::uint64_t received_ = 0;
};

void large_body(benchmark::State& state, bool keep) {
  net::CurlTransport transport;
  net::HttpRequest request;
  request.method = "GET";
  request.url = backend().url("/v1/large");
  double heap_peak = 0;
  for (auto _ : state) {
    std::uint64_t received = 0;
    // The sink lives inside the measurement: the held answer is part of the peak.
    const double peak = elvarin::bench::heap_peak_bytes([&] {
      CountingSink sink(keep);
      transport.send(request, sink);
      received = sink.received();
    });
    if (received != kLargeBody) state.SkipWithError("short body");
    heap_peak = std::max(heap_peak, peak / (1024.0 * 1024.0));
  }
  state.counters["heap_peak_MiB"] = heap_peak;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

void BM_LargeBodyThroughSink(benchmark::State& state) { large_body(state, false); }
BENCHMARK(BM_LargeBodyThroughSink)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

// For scale: the same answer held whole.
void BM_LargeBodyBuffered(benchmark::State& state) { large_body(state, true); }
BENCHMARK(BM_LargeBodyBuffered)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

}  // namespace
