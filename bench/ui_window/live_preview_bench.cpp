// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The GUI thread's share of live captions: one minute of caption results
// at a speaking cadence (a partial every 300 ms, a final every 12th event,
// about 200 results a minute) applied by the window's live caption
// controller, with the preview alone and with the dialog open, after 0
// and after 60 minutes of earlier turns. The worker runs against the fake
// live route so every result passes the real binding check.
//
// Reported: CPU time of the GUI thread per minute of captions as a share of
// one core (goal under 1 %), and the ratio to the bare cost of setting the
// same three-line text on a label in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <time.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "net/websocket_connector.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_websocket_server.h"
#include "ui/window/recording/live_caption_controller.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/text.h"
#include "ui_window/bench_application.h"

namespace {

namespace api = elvarin::api;
namespace core = elvarin::core;
namespace fb = elvarin::test_support::fake_backend;
namespace ui = elvarin::ui;

constexpr int kEventsPerMinute = 200;
constexpr double kCadenceSeconds = 0.3;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class BenchHost final : public ui::LiveCaptionHost {
 public:
  std::optional<ui::LiveBinding> account_binding() override { return binding; }
  bool binding_current(const ui::LiveBinding& captured) override { return captured == binding; }
  std::optional<std::string> meeting_id() override { return meeting; }
  std::optional<std::string> meeting_started_at() override { return std::string("2026-01-02T03:04:05+00:00"); }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override {
    return std::make_shared<api::ElvarinClient>(client->clone_for_thread());
  }
  ui::LiveWorkerSetup worker_setup() override { return setup; }
  bool recording() override { return true; }
  bool content_blocked() override { return false; }
  bool has_client() override { return true; }
  bool token_pair_present() override { return true; }
  // The rest answer as a quiet window would.
  bool configured_for(const ui::LiveBinding& captured) override { return captured == binding; }
  bool capture_interrupted() override { return false; }
  std::optional<std::string> stop_outcome() override { return std::nullopt; }
  void refresh_sign_in_state() override {}
  void start_live_activity_timer() override {}
  void stop_live_activity_timer() override {}
  void show_main_window() override {}
  void show_record_page() override {}

  ui::LiveBinding binding{"acct-1", "http://127.0.0.1"};
  std::string meeting = core::uuid7();
  api::ElvarinClient* client = nullptr;
  ui::LiveWorkerSetup setup;
};

// A window-like set of live widgets over a worker connected to the fake route.
struct LiveRig {
  LiveRig() {
    backend.start();
    front.serve_backend(backend.port());
    const auto tokens = backend.accounts().seeded().tokens;
    store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    api::ClientOptions options;
    options.base_url = front.http_origin();
    options.token_store = store;
    options.transport = [] { return std::make_unique<elvarin::net::CurlTransport>(); };
    client = std::make_unique<api::ElvarinClient>(std::move(options));
    host.client = client.get();
    host.setup.data_dir = scratch.path().string();
    host.setup.server_url = front.http_origin();
    host.setup.cache_owner_id = fb::AccountStore::kSeededId;
    host.setup.source = "win-dual";
    window.resize(720, 480);
    card = new QFrame(&window);
    preview = ui::plain_label({}, card);
    preview->setWordWrap(true);
    preview->setFixedWidth(560);
    pill = new ui::LiveActivityPill(&window);
    controller =
        std::make_unique<ui::LiveCaptionController>(host, ui::LiveCaptionWidgets{card, preview, pill, &window});
    controller->set_worker_setup_hook([](ui::LiveWorkerSetup& setup) {
      elvarin::net::BeastWebSocketConnectorOptions connector;
      connector.environment = [](std::string_view) { return std::optional<std::string>(); };
      setup.connector = std::make_shared<elvarin::net::BeastWebSocketConnector>(std::move(connector));
    });
    controller->start_live_transcription(mic, nullptr);
    front.wait_for_connections(1);
    for (int i = 0; i < 2000 && preview->text() != QStringLiteral("Connecting secure live captions…"); ++i) {
      QTest::qWait(5);
    }
  }
  ~LiveRig() {
    controller->stop_live_transcription();
    controller->wait_for_live_worker(std::chrono::seconds(10));
    controller.reset();
    backend.stop();
  }

  bool app_ready = (elvarin::bench::bench_application(), true);  // before any widget member
  elvarin::bench::ScratchDir scratch;
  fb::FakeBackend backend;
  elvarin::test_support::FakeWebSocketServer front;
  std::shared_ptr<api::InMemoryTokenStore> store;
  std::unique_ptr<api::ElvarinClient> client;
  std::shared_ptr<elvarin::audio::SampleBuffer> mic;
  BenchHost host;
  QWidget window;
  QFrame* card = nullptr;
  QLabel* preview = nullptr;
  ui::LiveActivityPill* pill = nullptr;
  std::unique_ptr<ui::LiveCaptionController> controller;
};

std::string words(int count, int seed) {
  std::string out;
  for (int i = 0; i < count; ++i) out += fmt::format("word{} ", (seed + i) % 97);
  return out;
}

// One minute of results after `earlier` finished turns: the live turn grows
// by a word each partial and is final every 12th event.
std::vector<ui::LiveSegments> minute_of_results(int earlier) {
  ui::LiveSegments done;
  for (int i = 0; i < earlier; ++i) done.emplace_back(i % 2 ? "Remote" : "You", i * 4.0, i * 4.0 + 3.5, words(12, i));
  std::vector<ui::LiveSegments> results;
  for (int event = 0; event < kEventsPerMinute; ++event) {
    const int turn = earlier + event / 12;
    ui::LiveSegments now = done;
    now.emplace_back(turn % 2 ? "Remote" : "You", event * kCadenceSeconds, event * kCadenceSeconds + 0.3,
                     words(1 + event % 12, turn));
    if (event % 12 == 11) done.push_back(now.back());
    results.push_back(std::move(now));
  }
  return results;
}

void BM_LiveCaptionMinute(benchmark::State& state) {
  const int earlier_minutes = static_cast<int>(state.range(0));
  const bool dialog_open = state.range(1) != 0;
  LiveRig rig;
  if (dialog_open) rig.controller->show_live_transcript();
  const std::vector<ui::LiveSegments> results = minute_of_results(earlier_minutes * 15);

  double windowed = 0;
  double bare = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    for (const ui::LiveSegments& result : results) rig.controller->on_live_turns(result);
    QCoreApplication::processEvents();
    const double middle = thread_cpu_seconds();
    // The floor: the same last three turns set as text on a label.
    for (const ui::LiveSegments& result : results) {
      QString text;
      for (std::size_t i = result.size() >= 3 ? result.size() - 3 : 0; i < result.size(); ++i) {
        text += QString::fromStdString(result[i].speaker + ": " + result[i].text) + QLatin1Char('\n');
      }
      rig.preview->setText(text);
    }
    QCoreApplication::processEvents();
    const double end = thread_cpu_seconds();
    windowed += middle - start;
    bare += end - middle;
  }
  const double minutes = static_cast<double>(state.iterations());
  state.counters["core_percent"] = 100.0 * windowed / minutes / 60.0;
  state.counters["ratio_to_bare_label"] = bare > 0 ? windowed / bare : 0.0;
}
BENCHMARK(BM_LiveCaptionMinute)
    ->ArgsProduct({{0, 60}, {0, 1}})
    ->ArgNames({"earlier_minutes", "dialog"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(3));

}  // namespace
