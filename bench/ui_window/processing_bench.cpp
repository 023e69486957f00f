// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// One long two-channel recording processed through the window's processing
// controller (the worker thread, the cleanup intent, the idempotent create,
// the end-time update, the settlement on the GUI thread) against the bare
// stop-time pipeline over the same audio in the same run, alternating which
// goes first. The backend runs in a child process; polls do not sleep.
//
// The argument is the recording's length in minutes: twenty, and two hours
// (about 1 GB of audio in memory). A run-once pass records one minute.
//
// Reported: the time ratio (goal at most 1.05).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/client_constants.h"
#include "api/routes/content_client.h"
#include "api/session/token_store.h"
#include "audio/capture/null_capturer.h"
#include "audio/ring_buffer.h"
#include "common/child_backend.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "notes/notes_reader.h"
#include "security/in_memory_vault.h"
#include "storage/encrypted_meeting_store.h"
#include "support/fake_backend/fake_backend.h"
#include "transcription/transcript_reader.h"
#include "ui/window/processing/processing_controller.h"
#include "ui_window/bench_application.h"

namespace {

namespace api = elvarin::api;
namespace audio = elvarin::audio;
namespace core = elvarin::core;
namespace fb = elvarin::test_support::fake_backend;
namespace ui = elvarin::ui;
using elvarin::bench::ChildBackend;

constexpr const char* kAccount = fb::AccountStore::kSeededId;
constexpr const char* kStartedAt = "2026-03-05T14:07:00Z";

ChildBackend& backend() {
  static ChildBackend* instance =
      new ChildBackend([](fb::FakeBackend& backend) { backend.state().set_record_bodies(false); });
  return *instance;
}

std::size_t recording_samples(std::int64_t minutes) {
  return static_cast<std::size_t>(elvarin::bench::sized<std::int64_t>(minutes, 1)) * 60 * 16000;
}

std::shared_ptr<api::ElvarinClient> make_client() {
  api::ClientOptions options;
  options.base_url = backend().base_url();
  options.token_store = std::make_shared<api::InMemoryTokenStore>(backend().pair());
  options.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
  options.authority = [](std::uint64_t boundary) {
    return elvarin::sealing::AuthoritySnapshot{std::string(kAccount),
                                               elvarin::sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
  };
  return std::make_shared<api::ElvarinClient>(std::move(options));
}

struct NoSleep final : core::Sleeper {
  void sleep_for(std::chrono::steady_clock::duration) override {}
};

class BenchLock final : public elvarin::pipeline::AccountDataLock {
 public:
  void lock() override { mutex.lock(); }
  void unlock() override { mutex.unlock(); }
  core::AppConfig configuration() const override { return config; }
  core::AppConfig config;
  std::recursive_mutex mutex;
};

// One device in a scratch folder with a fresh RAM recording.
struct Device {
  explicit Device(std::size_t samples) {
    lock.config.data_dir = (scratch.path() / "data").string();
    std::filesystem::create_directories(lock.config.data_dir);
    lock.config.server_url = backend().base_url();
    lock.config.cache_owner_id = kAccount;
    auto mic = std::make_shared<audio::RingBuffer>(16000);
    auto loopback = std::make_shared<audio::RingBuffer>(16000);
    std::vector<float> block(16000);
    for (std::size_t at = 0; at < samples; at += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(0.3 * std::sin(0.05 * double(at + i)));
      mic->append(block);
      loopback->append(block);
    }
    audio::NullCapturer capturer;
    capturer.replace_buffers(mic, loopback);
    captured.emplace(audio::CapturedAudio::take_from(capturer));
  }

  elvarin::bench::ScratchDir scratch;
  elvarin::security::InMemoryVault vault;
  std::shared_ptr<elvarin::storage::EncryptedMeetingStore> store =
      std::make_shared<elvarin::storage::EncryptedMeetingStore>(vault, scratch.path() / "store");
  BenchLock lock;
  std::optional<audio::CapturedAudio> captured;
  NoSleep no_sleep;
};

class BenchHost final : public ui::ProcessingHost {
 public:
  BenchHost(Device& device, std::shared_ptr<api::ElvarinClient> client, std::string meeting_id)
      : device_(device), client_(std::move(client)), meeting_id_(std::move(meeting_id)) {}
  elvarin::sync::ContentReadsOptions content_reads() override { return {}; }
  std::optional<elvarin::window_logic::AccountBinding> snapshot_account_binding() override {
    return elvarin::window_logic::AccountBinding{kAccount, backend().base_url()};
  }
  bool worker_binding_is_current(std::string_view, std::string_view) override { return true; }
  std::recursive_mutex* account_data_lock() override { return &device_.lock.mutex; }
  elvarin::pipeline::AccountDataLock* pipeline_account_lock() override { return &device_.lock; }
  bool content_blocked() override { return false; }
  std::optional<std::string> current_meeting_id() override { return meeting_id_; }
  core::AppConfig configuration() override { return device_.lock.config; }
  std::shared_ptr<elvarin::storage::MeetingStore> store() override { return device_.store; }
  std::shared_ptr<api::ElvarinClient> pipeline_client() override {
    return std::make_shared<api::ElvarinClient>(client_->clone_for_thread(api::DEFAULT_TIMEOUT));
  }
  void open_meeting(const core::Meeting&) override { opened = true; }
  // Nothing else of a window is measured here.
  std::optional<std::string> started_at() override { return std::nullopt; }
  bool recording() override { return false; }
  bool participant_notification_confirmed() override { return false; }
  std::shared_ptr<elvarin::audio::CaptureJournal> active_recording_journal() override { return nullptr; }
  void drop_active_recording_journal() override {}
  void set_capture_stop_outcome(std::optional<std::string>) override {}
  void set_status(const QString&) override {}
  ui::RecordPage* record_page() override { return nullptr; }
  void refresh_meeting_status() override {}
  void set_active_meeting_ids(const std::set<std::string>&) override {}
  std::optional<std::string> shown_meeting_id() override { return std::nullopt; }
  void forget_current_meeting() override {}
  void show_record_page() override {}
  void show_toast(const std::string&, int) override {}
  void sync_auth_state() override {}
  void refresh_access_gate() override {}
  void hide_billing_limit_card() override {}
  void clear_live_content() override {}
  bool live_pass_for_other_meeting(const std::string&) override { return false; }
  void render_live_transcript_dialog() override {}
  void close_live_transcript_dialog() override {}
  ui::RecoveryLedger* recovery_ledger() override { return nullptr; }
  void refresh_recovery_entries() override {}
  void offer_recovery(const std::string&, std::string_view) override {}
  void log_recovery_action(std::string_view, std::string_view, std::string_view, const std::string&,
                           const std::string&) override {}
  bool retry_recording(const std::string&) override { return false; }
  bool discard_recording(const std::string&) override { return false; }
  void reconcile_error_card_actions() override {}

  bool opened = false;

 private:
  Device& device_;
  std::shared_ptr<api::ElvarinClient> client_;
  std::string meeting_id_;
};

// Runs the GUI thread's events until the controller holds no pipeline.
// Each turn waits for the next event (the worker's queued signals), so the
// settlement is seen as it lands, not at the next tick of a polling sleep.
bool settled(const ui::ProcessingController& controller) {
  bool timed_out = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] { timed_out = true; });
  deadline.start(std::chrono::minutes(30));
  while (controller.processing() && !timed_out) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return !controller.processing();
}

void BM_ControllerProcessingAgainstBarePipeline(benchmark::State& state) {
  backend();
  elvarin::bench::bench_application();
  const std::shared_ptr<api::ElvarinClient> client = make_client();
  const std::size_t samples = recording_samples(state.range(0));
  bool complete = true;

  const auto ours = [&]() -> double {
    Device device(samples);
    const std::string id = core::uuid7();
    BenchHost host(device, client, id);
    ui::ProcessingOptions options;
    options.seams.transcriber.sleep = &device.no_sleep;
    options.seams.notes.sleep = &device.no_sleep;
    options.seams.transcript_reader = [](api::ElvarinClient& api, const std::string&) {
      return elvarin::transcription::plaintext_transcript_reader(api);
    };
    options.seams.notes_reader = [](api::ElvarinClient& api, const std::string&) {
      return elvarin::notes::plaintext_notes_reader(api);
    };
    options.single_shot = [](int, std::function<void()> slot) { slot(); };
    ui::ProcessingController controller(host, std::move(options));
    const double seconds = elvarin::bench::seconds_of([&] {
      if (!controller.begin_processing(*device.captured)) complete = false;
      if (!settled(controller)) complete = false;
    });
    if (!host.opened || !device.store->get(id)) complete = false;
    return seconds;
  };
  const auto bare = [&]() -> double {
    Device device(samples);
    const std::string id = core::uuid7();
    api::ElvarinClient clone = client->clone_for_thread(api::DEFAULT_TIMEOUT);
    const double seconds = elvarin::bench::seconds_of([&] {
      api::content_routes(clone).create_meeting({id, kStartedAt, "win-dual", std::nullopt, true, true});
      elvarin::transcription::CloudTranscriberOptions transcribe;
      transcribe.sleep = &device.no_sleep;
      transcribe.language = "en";
      elvarin::transcription::CloudTranscriber transcriber(
          clone, id, elvarin::transcription::plaintext_transcript_reader(clone), transcribe);
      elvarin::notes::ServerNotesOptions notes;
      notes.sleep = &device.no_sleep;
      elvarin::notes::ServerNotesGenerator generator(clone, id, elvarin::notes::plaintext_notes_reader(clone), notes);
      elvarin::pipeline::MeetingPipeline pipeline(*device.captured, transcriber, generator, *device.store,
                                                  device.lock.config, id, device.lock);
      (void)pipeline.process_captured(kStartedAt);
    });
    if (!device.store->get(id)) complete = false;
    return seconds;
  };

  const elvarin::bench::AlternatingRatio ratio = elvarin::bench::measure_alternating_ratio(state, ours, bare);
  if (!complete) state.SkipWithError("a run did not store its meeting");
  state.counters["time_ratio"] = ratio.ratio;
  state.counters["window_ms"] = ratio.ours_seconds * 1e3;
  state.counters["bare_ms"] = ratio.baseline_seconds * 1e3;
}
BENCHMARK(BM_ControllerProcessingAgainstBarePipeline)
    ->ArgName("minutes")
    ->Arg(20)
    ->Arg(120)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(4))
    ->UseManualTime();

}  // namespace
