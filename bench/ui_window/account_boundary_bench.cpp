// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A window's sign-out (flow 0), account deletion (flow 1), sign-in as
// another account than the cache's owner (flow 2, the account switch),
// sign-in as the cache's owner (flow 3), a switch whose erasure fails (the
// keyring refuses to delete the previous device credential, flow 4) and a
// switch whose password is refused (flow 5), and an account deletion
// whose request meets a content-mode read started just before it (flow 6),
// over a vault that answers
// every call in 50 ms, as a slow keyring does, and a configuration store
// whose every save takes 50 ms, as a write and fsync on a busy disk do,
// once the window's start has settled. Sign-out and deletion meet a server
// that cannot be reached (the logout and the deletion go unanswered, so the
// device is erased all the same); the sign-ins run against the fake backend
// in a child process. Reported: the GUI thread's turns while the flow runs,
// as the gaps between the ticks of a zero-interval timer, with their p99,
// worst and the count past one frame (goal: none past 16 ms), and the vault
// calls and configuration saves the GUI thread made, named in the label.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/owner_verification/owner_verifier_factory.h"
#include "app/ui/message_boxes.h"
#include "common/child_backend.h"
#include "common/gui_turns.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "security/in_memory_vault.h"
#include "security/key_vault_error.h"
#include "storage/encrypted_meeting_store.h"
#include "support/fake_backend/fake_backend.h"
#include "ui/settings/settings_ports.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/window_protection_host.h"
#include "ui/window/sign_in/sign_in_dialog.h"
#include "ui/window/sign_in/sign_in_prompts.h"
#include "ui_window/bench_application.h"

namespace {

using namespace elvarin;

// Every call takes 50 ms once `slow` is set; calls on the thread that made
// the vault (the GUI thread) are counted and named.
class SlowKeyring final : public security::KeyVault {
 public:
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    wait("read ", name);
    return inner_.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    wait("write ", name);
    inner_.set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    wait("delete ", name);
    if (refuse_device_delete.load() && name == "device_control_credential") throw security::KeyVaultUnavailable(-1);
    inner_.delete_secret(name);
  }
  // Takes 50 ms, as the vault's calls do; counted and named with them.
  void save_config() { wait("save ", "config"); }
  std::atomic<bool> slow{false};
  std::atomic<bool> refuse_device_delete{false};
  std::atomic<int> gui_calls{0};
  // What the GUI thread asked of the vault while slow, in order.
  std::string gui_call_names() {
    std::lock_guard lock(mutex_);
    return gui_names_;
  }

 private:
  void wait(const char* kind, std::string_view name) {
    if (!slow.load()) return;
    if (std::this_thread::get_id() == owner_) {
      gui_calls.fetch_add(1);
      std::lock_guard lock(mutex_);
      if (!gui_names_.empty()) gui_names_ += ", ";
      gui_names_ += kind;
      gui_names_ += name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::thread::id owner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::string gui_names_;
  security::InMemoryVault inner_;
};

// Answers every question yes and shows nothing.
class YesPrompts final : public ui::settings::SettingsPrompts {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  bool confirm(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return true; }
  void toast(QWidget*, const QString&) override {}
  bool open_url(const QUrl&) override { return false; }
};

namespace fb = elvarin::test_support::fake_backend;

elvarin::bench::ChildBackend& backend() {
  static auto* instance = new elvarin::bench::ChildBackend([](fb::FakeBackend&) {});
  return *instance;
}

// Signs in as the backend's seeded account, answering nothing else.
class SeededSignIn final : public ui::SignInPrompts {
 public:
  explicit SeededSignIn(std::string password) : password_(std::move(password)) {}
  bool run_dialog(ui::SignInDialog& dialog) override {
    dialog.email_field->setText(QString::fromStdString(fb::AccountStore::kSeededEmail));
    dialog.password_field->setText(QString::fromStdString(password_));
    dialog.sign_in_button->click();
    return dialog.result() == QDialog::Accepted;
  }
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  ui::TextPromptAnswer text_prompt(QWidget*, const QString&, const QString&, QLineEdit::EchoMode,
                                   const std::optional<QString>&) override {
    return {};
  }

 private:
  std::string password_;
};

enum Flow {
  kSignOut = 0,
  kDeletion = 1,
  kSwitch = 2,
  kSameAccount = 3,
  kFailedSwitch = 4,
  kRefusedSwitch = 5,
  kDeletionDuringRead = 6
};

bool signs_in(Flow flow) { return flow >= kSwitch && flow <= kRefusedSwitch; }

// A device with a scratch data folder and a configuration saved nowhere:
// signed in with a stored session for sign-out and deletion, signed out
// (its session lost) before a sign-in. Its cache belongs to the backend's
// seeded account before a sign-in as that account, to another one
// otherwise.
struct Device {
  explicit Device(Flow flow) : flow(flow) {
    config.data_dir = (scratch.path() / "data").string();
    std::filesystem::create_directories(config.data_dir);
    // Nothing listens there: requests fail at once.
    config.server_url = signs_in(flow) ? backend().base_url() : "http://127.0.0.1:9";
    config.cache_owner_id = flow == kSameAccount ? fb::AccountStore::kSeededId : "0190b5a8-7b1e-7c3d-9f00-0000000000ff";
    config.cache_owner_email = flow == kSameAccount ? fb::AccountStore::kSeededEmail : "grace@example.com";
    if (!signs_in(flow)) {
      config.auth_email = config.cache_owner_email;
      vault->set_secret("eltoken_pair", R"({"access_token":"a","refresh_token":"r","expires_in":3600})");
    }
    vault->set_secret("device_control_credential", R"({"device_id":"device-1","control_token":"control"})");
    store = std::make_shared<storage::EncryptedMeetingStore>(*vault, config.data_dir);
  }
  std::unique_ptr<ui::MainWindow> make_window() {
    context = std::make_unique<app::WindowContext>(app::WindowContext{config, vault, store, policy, boxes, QIcon()});
    ui::MainWindowOptions options;
    options.tray_available = false;
    options.save_config = [vault = vault](const core::AppConfig&) { vault->save_config(); };
    options.session_lock_factory = [] { return std::make_unique<app::NullSessionLockSource>(); };
    options.settings_prompts = std::make_shared<YesPrompts>();
    options.sign_in_prompts = [password = flow == kRefusedSwitch ? std::string("not the password")
                                                                 : std::string(fb::AccountStore::kSeededPassword)] {
      return std::unique_ptr<ui::SignInPrompts>(std::make_unique<SeededSignIn>(password));
    };
    options.quit.watchdog = false;
    options.quit.termination = [](int) {};
    // The gates the program composes.
    options.gates = ui::make_window_protection_host();
    options.owner_verifier = app::owner_verifier_for_this_platform();
    return std::make_unique<ui::MainWindow>(*context, std::move(options));
  }
  Flow flow;
  elvarin::bench::ScratchDir scratch;
  std::shared_ptr<SlowKeyring> vault = std::make_shared<SlowKeyring>();
  core::AppConfig config;
  std::shared_ptr<storage::EncryptedMeetingStore> store;
  elvarin::bench::SilentBoxes boxes;
  core::Policy policy;
  std::unique_ptr<app::WindowContext> context;
};

void BM_AccountBoundaryGuiTurns(benchmark::State& state) {
  (void)elvarin::bench::bench_application();
  const auto flow = static_cast<Flow>(state.range(0));
  if (signs_in(flow)) (void)backend();
  elvarin::bench::GuiTurns turns;
  int gui_calls = 0;
  std::string gui_names;
  int over_goal = 0;
  bool ended_as_expected = true;
  for (auto _ : state) {
    state.PauseTiming();
    Device device(flow);
    std::unique_ptr<ui::MainWindow> window = device.make_window();
    (void)window->ensure_client();
    // The start's own reads (content mode, the first sync's admission) end
    // first: the flow alone is measured.
    QTest::qWait(300);
    device.vault->slow = true;
    device.vault->refuse_device_delete = flow == kFailedSwitch;
    device.vault->gui_calls = 0;
    state.ResumeTiming();

    // Each tick closes the turn that ran since the one before.
    QElapsedTimer since_tick;
    QTimer tick;
    tick.setInterval(0);
    const auto close_turn = [&](double ms) {
      turns.add_ms(ms);
      if (ms > elvarin::bench::GuiTurns::kFrameGoalMs) ++over_goal;
    };
    QObject::connect(&tick, &QTimer::timeout, [&] { close_turn(static_cast<double>(since_tick.restart())); });
    since_tick.start();
    tick.start();
    switch (flow) {
      case kSignOut:
        (void)window->sign_out();
        break;
      case kDeletion:
        window->delete_account();
        break;
      case kDeletionDuringRead:
        window->content_mode_refresh().start_content_mode_refresh(false);
        window->delete_account();
        break;
      case kSwitch:
      case kSameAccount:
      case kFailedSwitch:
      case kRefusedSwitch:
        (void)window->show_login_dialog();
        break;
    }
    close_turn(static_cast<double>(since_tick.elapsed()));
    tick.stop();

    state.PauseTiming();
    if (device.vault->gui_calls.load() >= gui_calls) {
      gui_calls = device.vault->gui_calls.load();
      gui_names = device.vault->gui_call_names();
    }
    const bool signed_in = flow == kSwitch || flow == kSameAccount;
    ended_as_expected = ended_as_expected && window->authenticated() == signed_in;
    device.vault->slow = false;
    device.vault->refuse_device_delete = false;
    window.reset();
    state.ResumeTiming();
  }
  if (!ended_as_expected) state.SkipWithError("a round did not end as its flow does");
  turns.report(state);
  // Vault calls and configuration saves.
  state.counters["gui_vault_calls"] = gui_calls;
  // Every turn is counted, idle ones included: the worst and the turns
  // past a frame say more than the p99 here.
  state.counters["turns_over_goal"] = over_goal;
  state.SetLabel(gui_names.empty() ? "no GUI vault call or save" : "GUI: " + gui_names);
}
BENCHMARK(BM_AccountBoundaryGuiTurns)
    ->ArgName("flow")
    ->Arg(kSignOut)
    ->Arg(kDeletion)
    ->Arg(kSwitch)
    ->Arg(kSameAccount)
    ->Arg(kFailedSwitch)
    ->Arg(kRefusedSwitch)
    ->Arg(kDeletionDuringRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(10));

}  // namespace
