// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A full sync baseline of 2,000 meetings from the fake backend into an
// empty encrypted store, through the composed coordinator (account
// boundary, policy, feed pages, hydration, lazy bulk writes, prune, the
// final configuration save), against fetching the same feed pages with
// bare libcurl and writing the same meetings with save_many, in the same
// run, alternating which goes first. The backend runs in a child process,
// so its page building costs neither side's time or heap.
//
// Reported: the time ratio (goal at most 1.5), the latch file locks per
// page (goal one), and the heap peak of the pass. A second row breaks down
// what both sides spend on the same pages off the network: the strict JSON
// parse (both sides) and the typed page decode (the sync only).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/routes/content_routes.h"
#include "api/session/token_store.h"
#include "api/wire/content/sync_records.h"
#include "common/child_backend.h"
#include "common/heap_peak.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "core/json/json.h"
#include "net/curl_transport.h"
#include "security/in_memory_vault.h"
#include "security/policy_persistence_marker.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/note_style_cache.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/sync_routes.h"
#include "sync/compose_sync_coordinator.h"

namespace {

namespace api = elvarin::api;
namespace core = elvarin::core;
namespace fb = elvarin::test_support::fake_backend;
namespace sealing = elvarin::sealing;
namespace storage = elvarin::storage;
namespace sync = elvarin::sync;
using elvarin::bench::ChildBackend;

constexpr int kMeetings = 2000;
constexpr const char* kAccount = fb::AccountStore::kSeededId;

// The account's 2,000 processed meetings (metadata only: their content is
// already on the device in neither run, and neither run fetches it), a
// request log without bodies.
ChildBackend& backend() {
  // Forked before the first client starts a thread; left to the process's end.
  static ChildBackend* instance = new ChildBackend([](fb::FakeBackend& backend) {
    backend.state().set_record_bodies(false);
    for (int i = 0; i < kMeetings; ++i) {
      core::json::Value meeting =
          fb::wire_meeting(fmt::format("0190b5a8-7b1e-7c3d-9f00-{:012}", i), fmt::format("Weekly sync {}", i),
                           fmt::format("2025-{:02}-{:02}T09:00:00+00:00", 1 + i % 12, 1 + i % 28));
      if (i % 7 == 0) meeting["flagged"] = true;
      backend.state().meetings().insert(kAccount, meeting);
    }
  });
  return *instance;
}

api::ElvarinClient make_client() {
  api::ClientOptions options;
  options.base_url = backend().base_url();
  options.token_store = std::make_shared<api::InMemoryTokenStore>(backend().pair());
  options.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
  options.timeout = api::Seconds(60.0);
  return api::ElvarinClient(options);
}

// The meeting a feed row becomes, as directly as the baseline can build it.
core::Meeting meeting_of(const core::json::Value& row) {
  core::Meeting meeting;
  meeting.id = row.at("id").get<std::string>();
  meeting.title = row.at("title").get<std::string>();
  meeting.started_at = row.at("started_at").get<std::string>();
  meeting.ended_at = row.at("ended_at").get<std::string>();
  meeting.source = row.at("source").get<std::string>();
  meeting.notes_mode = "cloud";
  meeting.flagged = row.at("flagged").get<bool>();
  meeting.server_updated_at = row.at("updated_at").get<std::string>();
  return meeting;
}

// Walks the feed pages over one reused libcurl handle, handing each parsed
// page to `visit` with its body.
template <class Visit>
void walk_feed_pages(Visit&& visit) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + backend().pair().access_token).c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);

  std::optional<std::string> cursor;
  for (;;) {
    std::string url = fmt::format("{}/v1/sync?limit={}", backend().base_url(), api::kDefaultSyncLimit);
    if (cursor) url += "&since=" + *cursor;
    body.clear();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(easy) != CURLE_OK) throw std::runtime_error("bare GET failed");
    const core::json::Value page = core::json::parse_strict(body, std::size_t{1} << 28);
    visit(page, body);
    if (!page.at("has_more").get<bool>()) break;
    cursor = page.at("cursor").get<std::string>();
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

// The baseline: the feed pages fetched and parsed, and each page's meetings
// written with one save_many. Answers the meetings written.
std::size_t bare_baseline(storage::EncryptedMeetingStore& store) {
  std::size_t written = 0;
  walk_feed_pages([&](const core::json::Value& page, const std::string&) {
    std::vector<core::Meeting> meetings;
    for (const auto& row : page.at("meetings")) meetings.push_back(meeting_of(row));
    store.save_many(storage::meetings_from(meetings));
    written += meetings.size();
  });
  return written;
}

void BM_SyncBaselineAgainstBareFetchAndSaveMany(benchmark::State& state) {
  api::ElvarinClient client = make_client();
  std::int64_t latch_locks = 0;
  std::int64_t pages = 0;
  double heap_peak = 0;
  bool complete = true;

  const auto ours = [&]() -> double {
    const elvarin::bench::ScratchDir scratch;
    elvarin::security::InMemoryVault vault;
    storage::EncryptedMeetingStore store(vault, scratch.path() / "data");
    storage::NoteStyleStore styles(scratch.path() / "data");
    std::int64_t locks = 0;
    sealing::LatchSeams seams;
    seams.before = [&locks](sealing::LatchStep step, std::string_view) {
      if (step == sealing::LatchStep::kLock) ++locks;
    };
    sealing::AccountModeLatch latch(scratch.path() / "Elvarin.AccountMode", seams);
    const core::json::Value mode{{"account_id", kAccount}, {"content_mode", "plaintext"}, {"sealing_enabled", false}};
    latch.refresh(kAccount, [&mode](const std::string&) { return mode; });
    locks = 0;

    core::AppConfig config;
    config.data_dir = (scratch.path() / "data").string();
    config.server_url = backend().base_url();
    config.device_id = "device-1";
    config.cache_owner_id = kAccount;  // signed in before: no cache erasure
    const std::filesystem::path config_path = scratch.path() / "config.json";
    sync::SyncCollaborators collaborators;
    collaborators.save_config = [&config_path](const core::AppConfig& record) { record.save(config_path); };
    collaborators.general_warning = [](std::string_view) {};
    collaborators.host_name = [] { return std::string("bench"); };
    elvarin::security::PolicyPersistenceMarker marker{std::make_shared<elvarin::security::InMemoryVault>()};
    collaborators.policy_marker = &marker;

    double seconds = 0;
    sync::SyncCoordinator coordinator = sync::compose_sync_coordinator(
        client, store, styles, config, std::move(collaborators), {}, nullptr, sync::ComposeSeams{&latch, {}});
    heap_peak =
        elvarin::bench::heap_peak_bytes([&] { seconds = elvarin::bench::seconds_of([&] { coordinator.sync_all(); }); });
    latch_locks = locks;
    pages = coordinator.diagnostic_pages_applied;
    if (store.meeting_ids().size() != static_cast<std::size_t>(kMeetings) || !coordinator.diagnostic_durable_commit) {
      complete = false;
    }
    return seconds;
  };
  const auto baseline = [&]() -> double {
    const elvarin::bench::ScratchDir scratch;
    elvarin::security::InMemoryVault vault;
    storage::EncryptedMeetingStore store(vault, scratch.path() / "data");
    std::size_t written = 0;
    const double seconds = elvarin::bench::seconds_of([&] { written = bare_baseline(store); });
    if (written != static_cast<std::size_t>(kMeetings)) complete = false;
    return seconds;
  };

  const elvarin::bench::AlternatingRatio ratio = elvarin::bench::measure_alternating_ratio(state, ours, baseline);
  if (!complete) state.SkipWithError("a run did not write every meeting");
  if (!elvarin::bench::HeapPeak::counting()) state.SkipWithError("the counting operator new is not linked");
  state.counters["time_ratio"] = ratio.ratio;
  state.counters["sync_ms"] = ratio.ours_seconds * 1e3;
  state.counters["bare_ms"] = ratio.baseline_seconds * 1e3;
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["latch_locks"] = static_cast<double>(latch_locks);
  state.counters["latch_locks_per_page"] = pages > 0 ? static_cast<double>(latch_locks) / pages : 0.0;
  state.counters["heap_peak_MiB"] = heap_peak / (1024.0 * 1024.0);
}
BENCHMARK(BM_SyncBaselineAgainstBareFetchAndSaveMany)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(6))
    ->UseManualTime();

// The bodies of every feed page of the baseline, fetched once.
std::vector<std::string> feed_page_bodies() {
  std::vector<std::string> bodies;
  walk_feed_pages([&](const core::json::Value&, const std::string& body) { bodies.push_back(body); });
  return bodies;
}

// Per baseline (all its pages): the strict parse of the bodies, which both
// sides above pay, and the typed decode of the parsed pages, which only the
// sync pays.
void BM_BaselinePagesParseAndDecode(benchmark::State& state) {
  const std::vector<std::string> bodies = feed_page_bodies();
  std::vector<double> parse_times;
  std::vector<double> decode_times;
  std::size_t meetings = 0;
  for (auto _ : state) {
    std::vector<core::json::Value> pages;
    pages.reserve(bodies.size());
    const double parse = elvarin::bench::seconds_of([&] {
      for (const std::string& body : bodies) pages.push_back(core::json::parse_strict(body, std::size_t{1} << 28));
    });
    meetings = 0;
    const double decode = elvarin::bench::seconds_of([&] {
      for (const core::json::Value& page : pages) meetings += api::SyncPage::from_dict(page).meetings.size();
    });
    parse_times.push_back(parse);
    decode_times.push_back(decode);
    state.SetIterationTime(parse + decode);
  }
  if (meetings != static_cast<std::size_t>(kMeetings)) state.SkipWithError("the pages did not hold every meeting");
  state.counters["pages"] = static_cast<double>(bodies.size());
  state.counters["parse_ms"] = elvarin::bench::median_of(parse_times) * 1e3;
  state.counters["decode_ms"] = elvarin::bench::median_of(decode_times) * 1e3;
}
BENCHMARK(BM_BaselinePagesParseAndDecode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(6))
    ->UseManualTime();

}  // namespace
