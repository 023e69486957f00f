// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A full sync baseline of 2,000 meetings through the window's sync
// controller (admission, the pass thread, the configuration copy and its
// write-back, the finished step) against the bare composed coordinator pass
// over the same feed in the same run, alternating which goes first. The
// backend runs in a child process.
//
// Reported: the time ratio (goal at most 1.1) and the longest the GUI
// thread went without serving a zero-interval timer during the windowed
// pass (goal at most 50 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/session/token_store.h"
#include "common/child_backend.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "net/curl_transport.h"
#include "security/in_memory_vault.h"
#include "storage/encrypted_meeting_store.h"
#include "support/default_window_hosts.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/sync_routes.h"
#include "sync/compose_sync_coordinator.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_window/bench_application.h"

namespace {

namespace api = elvarin::api;
namespace core = elvarin::core;
namespace fb = elvarin::test_support::fake_backend;
namespace sealing = elvarin::sealing;
namespace storage = elvarin::storage;
namespace sync = elvarin::sync;
namespace ui = elvarin::ui;
using elvarin::bench::ChildBackend;

// Both runs check their stores against this count after the clock stops, so the seeding loop and
// the completeness checks must keep using the same value.
constexpr int kMeetings = 2000;
constexpr const char* kAccount = fb::AccountStore::kSeededId;

// Built on the first call and never deleted, so every round of both runs syncs the same seeded
// feed.
ChildBackend& backend() {
  static ChildBackend* instance = new ChildBackend([](fb::FakeBackend& backend) {
    backend.state().set_record_bodies(false);
    for (int i = 0; i < kMeetings; ++i) {
      // The zero-padded index keeps the ids distinct. For i = 13 the id ends in 000000000013, the
      // title is Weekly 13 and the start is 2025-02-14; days stop at 28, so the date exists in
      // every month.
      backend.state().meetings().insert(
          kAccount, fb::wire_meeting(fmt::format("0190b5a8-7b1e-7c3d-9f00-{:012}", i), fmt::format("Weekly {}", i),
                                     fmt::format("2025-{:02}-{:02}T09:00:00+00:00", 1 + i % 12, 1 + i % 28)));
    }
  });
  return *instance;
}

// The token store already holds the backend's token pair, so no sign-in is part of a run. The
// transport is given as a factory that builds a new CurlTransport on each call.
std::unique_ptr<api::ElvarinClient> make_client() {
  api::ClientOptions options;
  options.base_url = backend().base_url();
  options.token_store = std::make_shared<api::InMemoryTokenStore>(backend().pair());
  options.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
  options.timeout = api::Seconds(60.0);
  return std::make_unique<api::ElvarinClient>(std::move(options));
}

// One device's worth of state in a scratch folder, signed in before.
struct Device {
  // The members are built before this body runs, so the scratch path is ready here. The latch is
  // refreshed from a local plaintext answer instead of a request to the backend.
  Device() {
    config.data_dir = (scratch.path() / "data").string();
    config.server_url = backend().base_url();
    config.device_id = "device-1";
    config.cache_owner_id = kAccount;
    const core::json::Value mode{{"account_id", kAccount}, {"content_mode", "plaintext"}, {"sealing_enabled", false}};
    latch.refresh(kAccount, [&mode](const std::string&) { return mode; });
  }
  std::filesystem::path config_path() const { return scratch.path() / "config.json"; }

  // Declaration order matters: the store and the latch take their paths from scratch, and the
  // store also takes the vault. Destruction runs in reverse, so the folder goes last.
  elvarin::bench::ScratchDir scratch;
  std::shared_ptr<elvarin::security::InMemoryVault> vault = std::make_shared<elvarin::security::InMemoryVault>();
  std::shared_ptr<storage::EncryptedMeetingStore> store =
      std::make_shared<storage::EncryptedMeetingStore>(*vault, scratch.path() / "data");
  sealing::AccountModeLatch latch{scratch.path() / "Elvarin.AccountMode"};
  core::AppConfig config;
};

// Answers the controller's admission questions with yes. It holds the client by reference, so the
// client must outlive it.
class BenchHost final : public elvarin::test_support::DefaultSyncHost {
 public:
  explicit BenchHost(api::ElvarinClient& client) : client_(client) {}
  bool protection_gate_open() override { return true; }
  bool signed_in() override { return true; }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override {
    // A clone per call keeps the worker off the client object that the bare run uses directly.
    return std::make_shared<api::ElvarinClient>(client_.clone_for_thread());
  }
  std::shared_ptr<sealing::ContentModeProvider> content_mode_provider() override { return nullptr; }

 private:
  api::ElvarinClient& client_;
};

void BM_WindowSyncPassAgainstBareCoordinator(benchmark::State& state) {
  backend();
  elvarin::bench::bench_application();
  const std::unique_ptr<api::ElvarinClient> client = make_client();
  double longest_stall_ms = 0;
  bool complete = true;

  // A new Device per run starts with an empty store, so each pass takes in the whole feed. The
  // services point into device, which is therefore declared before the controller and destroyed
  // after it. Only the block given to seconds_of is timed.
  const auto ours = [&]() -> double {
    Device device;
    BenchHost host(*client);
    ui::SyncServices services;
    services.config = &device.config;
    services.fence = std::make_shared<elvarin::window_logic::AccountFence>(device.config, false);
    services.vault = device.vault;
    services.store = device.store;
    services.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
    const std::filesystem::path path = device.config_path();
    services.save_config = [path](const core::AppConfig& record) { record.save(path); };
    services.load_policy = [] { return core::Policy{}; };
    services.compose_seams = sync::ComposeSeams{&device.latch, {}};
    ui::SyncController controller(host, std::move(services));
    bool released = false;
    QObject::connect(&controller, &ui::SyncController::pass_released, [&released] { released = true; });

    // A zero-interval timer shows how long the GUI thread is kept away.
    QElapsedTimer since_tick;
    qint64 stall = 0;
    QTimer tick;
    tick.setInterval(0);
    // restart() returns the milliseconds since the previous tick and begins the next gap. Ticks at
    // 0, 3 and 45 ms give gaps of 3 and 42, so the stall is 42.
    QObject::connect(&tick, &QTimer::timeout, [&] { stall = std::max(stall, since_tick.restart()); });
    const double seconds = elvarin::bench::seconds_of([&] {
      // The stopwatch starts before start_sync, so whatever that call does on the GUI thread
      // counts in the first gap.
      since_tick.start();
      tick.start();
      controller.start_sync();
      // Waiting here runs the event loop, which serves the tick and lets the release arrive. After
      // ten minutes the run gives up and counts as incomplete.
      if (!QTest::qWaitFor([&] { return released; }, 600000)) complete = false;
      // The gap still open at the end has no later tick to close it, so it is measured by hand.
      stall = std::max(stall, since_tick.elapsed());
      tick.stop();
    });
    longest_stall_ms = std::max(longest_stall_ms, static_cast<double>(stall));
    // The cursor is checked as well as the store, since the pass works on a copy of the
    // configuration and must write its result back to this one.
    if (device.store->meeting_ids().size() != static_cast<std::size_t>(kMeetings) || !device.config.sync_cursor) {
      complete = false;
    }
    return seconds;
  };
  // The baseline has the same device state, latch and configuration save, but sync_all runs
  // straight on the calling thread, with no controller or event loop.
  const auto bare = [&]() -> double {
    Device device;
    storage::NoteStyleStore styles(device.scratch.path() / "data");
    sync::SyncCollaborators collaborators;
    const std::filesystem::path path = device.config_path();
    collaborators.save_config = [path](const core::AppConfig& record) { record.save(path); };
    collaborators.general_warning = [](std::string_view) {};
    // The collaborators carry a plain pointer to the marker, so it is declared before the
    // coordinator and outlives it.
    elvarin::security::PolicyPersistenceMarker marker{device.vault};
    collaborators.policy_marker = &marker;
    sync::SyncCoordinator coordinator =
        sync::compose_sync_coordinator(*client, *device.store, styles, device.config, std::move(collaborators), {},
                                       nullptr, sync::ComposeSeams{&device.latch, {}});
    const double seconds = elvarin::bench::seconds_of([&] { coordinator.sync_all(); });
    if (device.store->meeting_ids().size() != static_cast<std::size_t>(kMeetings)) complete = false;
    return seconds;
  };

  const elvarin::bench::AlternatingRatio ratio = elvarin::bench::measure_alternating_ratio(state, ours, bare);
  // The flag is never set back to true, so one incomplete run in any round fails the whole
  // benchmark.
  if (!complete) state.SkipWithError("a run did not write every meeting");
  state.counters["time_ratio"] = ratio.ratio;
  state.counters["window_ms"] = ratio.ours_seconds * 1e3;
  state.counters["bare_ms"] = ratio.baseline_seconds * 1e3;
  state.counters["longest_gui_stall_ms"] = longest_stall_ms;
}
BENCHMARK(BM_WindowSyncPassAgainstBareCoordinator)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(6))
    ->UseManualTime();

}  // namespace
