// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The request pipeline against the fake backend on loopback: the cost of a
// small GET without fields next to a bare libcurl GET of the same route
// (ratio in one run), and the memory a 90 MB answer costs under a route
// cap, held whole and streamed through a sink.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "api/client/elvarin_client.h"
#include "common/bare_curl.h"
#include "common/fake_backend_client.h"
#include "common/heap_peak.h"
#include "common/large_route.h"
#include "common/rounds.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"

namespace {

namespace api = elvarin::api;
namespace net = elvarin::net;
using elvarin::bench::BareCurl;
using elvarin::test_support::fake_backend::FakeBackend;

constexpr std::uint64_t kLargeBody = 90ull * 1000 * 1000;
constexpr std::size_t kLargeRouteCap = 96ull * 1000 * 1000;

FakeBackend& backend() {
  static FakeBackend* instance = [] {
    auto* created = new FakeBackend();
    created->start();
    elvarin::bench::add_large_route(*created, kLargeBody);
    return created;
  }();
  return *instance;
}

api::TokenPair seeded_pair() { return elvarin::bench::seeded_pair(backend()); }

api::ElvarinClient make_client() { return elvarin::bench::signed_in_client(backend()); }

// The baseline: a bare handle sending the headers the pipeline sends.
BareCurl bare_me() {
  return BareCurl(
      backend().url("/v1/me"),
      {"Authorization: Bearer " + seeded_pair().access_token, "Accept-Encoding: identity", "accept: application/json",
       "X-Elvarin-Platform: windows", "X-Elvarin-Client-Version: 2.0.0-dev.0",
       "X-Elvarin-Capabilities: email-verification-otp", "Elvarin-Client-Capabilities: sealed-v1, sealed-v2"});
}

void BM_BareCurlGet(benchmark::State& state) {
  BareCurl bare = bare_me();
  for (auto _ : state) benchmark::DoNotOptimize(bare.get());
}
BENCHMARK(BM_BareCurlGet)->Unit(benchmark::kMicrosecond);

void BM_PipelineGet(benchmark::State& state) {
  api::ElvarinClient client = make_client();
  for (auto _ : state) benchmark::DoNotOptimize(client.request("GET", "/v1/me").body.size());
}
BENCHMARK(BM_PipelineGet)->Unit(benchmark::kMicrosecond);

// Both in one loop, alternating, so the ratio comes from the same run.
void BM_PipelineOverheadRatio(benchmark::State& state) {
  BareCurl bare = bare_me();
  api::ElvarinClient client = make_client();
  std::chrono::steady_clock::duration bare_time{}, pipeline_time{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare.get());
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(client.request("GET", "/v1/me").body.size());
    const auto t2 = std::chrono::steady_clock::now();
    bare_time += t1 - t0;
    pipeline_time += t2 - t1;
  }
  state.counters["pipeline_over_bare"] =
      std::chrono::duration<double>(pipeline_time) / std::chrono::duration<double>(bare_time);
}
BENCHMARK(BM_PipelineOverheadRatio)->Unit(benchmark::kMicrosecond);

void large_body(benchmark::State& state, bool with_sink) {
  api::ElvarinClient client = make_client();
  double heap_peak = 0;
  for (auto _ : state) {
    std::uint64_t streamed = 0;
    api::ResponseSink sink;
    if (with_sink) sink = [&](std::string_view chunk) { streamed += chunk.size(); };
    api::Response response;
    const double peak = elvarin::bench::heap_peak_bytes(
        [&] { response = client.streaming_request("GET", "/v1/large", kLargeRouteCap, sink); });
    const std::uint64_t received = with_sink ? streamed : response.body.size();
    if (received != kLargeBody) state.SkipWithError("short body");
    heap_peak = std::max(heap_peak, peak);
    benchmark::DoNotOptimize(response.body.data());
  }
  state.counters["heap_peak_MiB"] = heap_peak / (1024.0 * 1024.0);
  state.counters["peak_over_body"] = heap_peak / static_cast<double>(kLargeBody);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBody));
}

// Target: peak at most 1.2 times the body.
void BM_LargeBodyUnderRouteCap(benchmark::State& state) { large_body(state, false); }
BENCHMARK(BM_LargeBodyUnderRouteCap)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

// Target: at most 16 MiB over the baseline.
void BM_LargeBodyThroughSink(benchmark::State& state) { large_body(state, true); }
BENCHMARK(BM_LargeBodyThroughSink)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

}  // namespace
