// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The content-mode read through the real window over the fake backend: a
// sign-in reads the account's mode, a plaintext account's confirmation lets
// a speaker rename leave, and a protected account never records one.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/session/keyring_token_store.h"
#include "custody/custody_store_fixtures.h"
#include "sealing/content_mode_provider.h"
#include "sealing/latch_fixture.h"
#include "sealing_vocabulary/transport_authority.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/fault.h"
#include "support/fake_backend/key_routes.h"
#include "support/fake_backend/route_table.h"
#include "support/fake_backend/sync_routes.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/record/record_page.h"
#include "ui/window/account/account_action_runner.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/protection_gate.h"
#include "ui/window/protection/window_protection_host.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/widgets/record_button.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using sealing::FieldAuthority;
using test_support::fake_backend::AccountStore;

// Holds a route's answer until released.
class ReleaseGate {
 public:
  // Blocks the calling thread until release() has run. The predicate covers spurious wakeups and a
  // release that came first, and since nothing sets the flag back to false, later requests pass
  // straight through.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
  }
  // Calling this twice is harmless, which the tests rely on: they release explicitly, and
  // release_at_exit does so again on the way out.
  void release() {
    {
      // The flag changes under the mutex so that a waiter between testing the predicate and going
      // to sleep cannot miss the notification. The lock is dropped before notifying, so the woken
      // thread can take it at once.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

class WindowContentModeTest : public WindowFixture {
 protected:
  // The backend has to be running before its base URL goes into config_, which must hold the
  // address before a window is built. The latch folder lies under the temporary directory, so
  // floors recorded here stay with this test.
  WindowContentModeTest() {
    backend_.start();
    config_.server_url = backend_.base_url();
    latch_ = std::make_unique<sealing::AccountModeLatch>(temp_.path() / "Elvarin.AccountMode");
  }
  // The window goes first because its provider holds a raw pointer to latch_. Members of this
  // class are destroyed before those of the base fixture, so without the explicit reset the window
  // would outlive both the latch and the backend.
  ~WindowContentModeTest() override {
    window_.reset();
    backend_.stop();
  }

  // The window over a provider of its own latch folder, whose withdrawals
  // clear the window's registry as the window's own provider does.
  // With `process_latch`, the window keeps its own provider over the
  // process's latch, the one its sync passes read.
  MainWindow& build_signed_out(bool process_latch = false, std::shared_ptr<ProtectionGates> gates = nullptr) {
    MainWindowOptions window_options = options();
    if (gates) window_options.gates = std::move(gates);
    // The lambda holds its own shared_ptr copy, so a test has to set custody_vault_ before
    // building; setting it afterwards does not reach a window already built.
    if (custody_vault_) window_options.protection_hosts.custody_vault = [vault = custody_vault_] { return vault; };
    // The window owns the prompts, while prompts_ only observes them so that sign_in() can script
    // the dialog. Building another window points prompts_ at the newer prompts once this factory
    // runs.
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    // Leaves before any provider is configured, so with `process_latch` the fixture's latch_ plays
    // no part and must not be used to check floors.
    if (process_latch) return build(std::move(window_options));
    sealing::ContentModeProviderOptions provider;
    // Reads config_ at each call, not at build time, so the provider follows the owner id as
    // sign-in changes it.
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = latch_.get();
    provider.warn = [](std::string_view) {};
    // Acts on withdrawals only; a confirmation passes through without effect. window_ is tested
    // because the provider exists before the window does and could report while there is none.
    provider.transport_confirmation_observer = [this](const std::optional<std::string>& id, bool confirmed) {
      if (!confirmed && window_) window_->transport_registry().clear(id);
    };
    window_options.content_mode_provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    return build(std::move(window_options));
  }

  // The script must be in place before the dialog is shown. A failed ASSERT here returns from this
  // helper only and the test body carries on, so callers follow it with a bounded wait that they
  // assert on.
  void sign_in(MainWindow& window) {
    prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
  }

  // The composed gate reads custody; the window's default vault is the
  // desktop's, which a test has none of.
  std::shared_ptr<security::KeyVault> custody_vault_;

  // Call this before sign_in(), so that the first read already answers with the seeded mode.
  void seed_mode(const std::string& mode) {
    backend_.keys().with([&](auto& data) { data.accounts[AccountStore::kSeededId].sealing.content_mode = mode; });
  }

  // Runs the event loop until `done` holds; bounded.
  static bool process_until(const std::function<bool()>& done) {
    // At most 4000 rounds of 5 ms, roughly 20 seconds. qWait runs the event loop, without which
    // results queued from worker threads would not reach the window. `done` is evaluated once more
    // after the loop, so it must be repeatable and free of side effects.
    for (int round = 0; round < 4000 && !done(); ++round) QTest::qWait(5);
    return done();
  }
  // Says only that nothing is running at this moment, which can also be true before anything has
  // started, so tests usually pair it with a result such as a published authority. It does not
  // cover result_pending(); tests that need the read's result delivered add that themselves.
  static bool settled(MainWindow& window) {
    return !window.sync().sync_running() && !window.content_mode_refresh().in_flight() &&
           !window.cache_boundary_pending();
  }

  test_support::fake_backend::FakeBackend backend_;
  std::unique_ptr<sealing::AccountModeLatch> latch_;
  // Null until a window has asked for its prompts, so sign_in() needs a built window.
  ScriptedPrompts* prompts_ = nullptr;
};

TEST_F(WindowContentModeTest, APlaintextAccountsSpeakerRenameLeavesAfterSignIn) {
  // The meeting is put on the server only. Finding it in the local store further down therefore
  // also proves that the pass after sign-in brought it in.
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                 test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  MainWindow& window = build_signed_out();
  // Building a window without a session starts no read, so the reads counted below come from
  // signing in.
  EXPECT_FALSE(window.content_mode_refresh().in_flight());
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return settled(window) && window.history_transport_authority().has_value(); }));
  EXPECT_EQ(window.history_transport_authority(), FieldAuthority::PLAINTEXT_AFFIRMED);
  // A lower bound rather than an exact count: this test cares that the server was asked, not how
  // often. Exact counts are checked in the single-flight, launch and periodic tests.
  EXPECT_GE(backend_.requests_to("GET", "/v1/me/content-mode").size(), 1u);

  std::optional<core::Meeting> meeting = store().get("m-1");
  ASSERT_TRUE(meeting.has_value());
  window.open_meeting(*meeting);
  // Edits a copy, so the page's own meeting stays as it was and the controller receives the
  // changed version as its argument.
  core::Meeting renamed = *window.meeting_page()->current_meeting();
  renamed.speaker_renames = {{"Speaker 1", "Alice"}};
  // The optional keeps "not called back yet" apart from "called back with failure": the wait ends
  // on any answer, and only then is the answer itself checked.
  std::optional<bool> completed;
  window.meeting_edits().on_speaker_renamed(renamed, [&completed](bool ok) {
    completed = ok;
    return true;
  });
  ASSERT_TRUE(process_until([&] { return completed.has_value(); }));
  EXPECT_TRUE(*completed);
  const auto patches = backend_.requests_to("PATCH", "/v1/meetings/m-1");
  ASSERT_EQ(patches.size(), 1u);
  // The whole body is compared, so the test also fails if anything besides the renames, such as
  // the title, leaves with the request.
  EXPECT_EQ(patches[0].body, R"({"speaker_renames":{"Speaker 1":"Alice"}})");
  EXPECT_EQ(store().get("m-1")->speaker_renames, (std::map<std::string, std::string>{{"Speaker 1", "Alice"}}));

  // The scrub of the account's content leaves no authority behind.
  window.clear_account_content();
  EXPECT_FALSE(window.history_transport_authority().has_value());
}

TEST_F(WindowContentModeTest, HistorysServerSearchOpensOnceTheReadSettles) {
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                 test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return settled(window) && window.history_transport_authority().has_value(); }));
  window.show_page(MainWindow::kPageHistory);
  window.history_view()->on_search(QStringLiteral("Kickoff"));
  EXPECT_TRUE(process_until([&] { return !backend_.requests_to("GET", "/v1/search").empty(); }));
  // Waits for the search to finish, so that no pass is still in flight when the fixture tears the
  // window down.
  ASSERT_TRUE(process_until([&] { return window.history_view()->search_passes_in_flight() == 0; }));
}

// The first pass after sign-in meets the latch while the sign-in's read
// is still out: it must not hide the account's meetings until the next
// tick, but run again as soon as the read is in.
TEST_F(WindowContentModeTest, APassThatMetTheReadMidwayRunsAgainOnceTheReadIsIn) {
  ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                 test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  // A second table with the ordinary key routes lets the override below delay the answer without
  // inventing one: once released, it looks up the normal handler and passes it the same request.
  auto keys = std::make_shared<test_support::fake_backend::RouteTable>();
  test_support::fake_backend::add_key_routes(*keys);
  auto gate = std::make_shared<ReleaseGate>();
  // A failed assertion must not leave the backend's thread waiting.
  const std::unique_ptr<ReleaseGate, void (*)(ReleaseGate*)> release_at_exit(gate.get(),
                                                                             [](ReleaseGate* g) { g->release(); });
  // Runs on the backend's side, so waiting here holds up the answer and not the test's event loop.
  // The lambda shares ownership of the table and the gate, since the route stays registered after
  // this test body returns.
  backend_.route("GET", "/v1/me/content-mode", [keys, gate](const test_support::fake_backend::RouteRequest& request) {
    gate->wait();
    const auto route = keys->match("GET", "/v1/me/content-mode");
    return route->handler(request);
  });
  // The process's latch is needed here: with the fixture's own latch, the sync pass and the
  // window's provider would be looking at different latches and the pass would not meet the
  // unfinished read.
  MainWindow& window = build_signed_out(true);
  sign_in(window);
  // Waits for a pass that has both failed and ended while the gate still holds the read. This is
  // the state the test is about, and the next two checks confirm it before the read is let go.
  ASSERT_TRUE(
      process_until([&] { return window.sync().last_sync_failure().has_value() && !window.sync().sync_running(); }));
  EXPECT_TRUE(window.content_mode_refresh().in_flight());
  EXPECT_FALSE(store().get("m-1").has_value());

  gate->release();
  // Nothing here starts a sync, so the meeting can only appear because the finished read led to
  // another pass.
  EXPECT_TRUE(process_until([&] { return store().get("m-1").has_value(); }))
      << "the account's meetings stayed hidden after the read";
  EXPECT_TRUE(process_until([&] { return settled(window); }));
  // The rerun must also clear the failure that the first pass recorded, not just fetch the
  // meeting.
  EXPECT_FALSE(window.sync().last_sync_failure().has_value());
}

class WindowProtectedModeTest : public WindowContentModeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowProtectedModeTest, TheReadNeverRecordsAPlaintextConfirmation) {
  seed_mode(GetParam());
  MainWindow& window = build_signed_out();
  sign_in(window);
  // Waits for the read and its authority only, not for settled(); the sync pass is waited for at
  // the end, so that it is not running when the window is torn down.
  ASSERT_TRUE(process_until(
      [&] { return !window.content_mode_refresh().in_flight() && window.history_transport_authority().has_value(); }));
  EXPECT_EQ(window.history_transport_authority(), FieldAuthority::PROTECTED_AFFIRMED);
  const std::shared_ptr<api::ElvarinClient> client = window.ensure_client();
  ASSERT_NE(client, nullptr);
  // Confirmations are looked up by account and credential boundary together, so the boundary has
  // to come from the client of the session that has just signed in.
  EXPECT_FALSE(window.transport_registry().confirmed(AccountStore::kSeededId, client->credential_boundary()));
  ASSERT_TRUE(process_until([&] { return !window.sync().sync_running(); }));
}

// The two modes differ on the server, but the window must treat both as protected, so they share
// one test and one expected authority.
INSTANTIATE_TEST_SUITE_P(Modes, WindowProtectedModeTest, ::testing::Values("sealing", "sealed"));

// The program's own composition: an account the service does not offer
// protection to opens once its read is in; a plaintext one it does offer
// protection to, and a protected one, stay behind the protection gate,
// nothing of their content shown and nothing writable.
struct ComposedGateCase {
  const char* name;
  const char* mode;
  // Whether the service offers this account protection. It matters for plaintext accounts: with
  // the same mode, false lets the window open and true keeps it behind the gate.
  bool sealing_enabled;
  // The single expectation of a row. The gate, the block on changes, the record button and the
  // page shown must all agree with it.
  bool opens;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
  // messages instead of its raw bytes.
  friend void PrintTo(const ComposedGateCase& c, std::ostream* out) { *out << c.name; }
};

class WindowComposedGateTest : public WindowContentModeTest, public ::testing::WithParamInterface<ComposedGateCase> {};

TEST_P(WindowComposedGateTest, OnlyAnAccountWithoutProtectionOnOpensWithoutIt) {
  // Must come before build_signed_out(), which passes the vault to the window only if it is
  // already set.
  custody_vault_ = std::make_shared<custody::ScriptedVault>();
  seed_mode(GetParam().mode);
  backend_.keys().with(
      [](auto& data) { data.accounts[AccountStore::kSeededId].sealing.sealing_enabled = GetParam().sealing_enabled; });
  // The test keeps a share of the very gates the window uses, so the checks below read the state
  // that actually holds the window.
  std::shared_ptr<ProtectionGates> gates = make_window_protection_host();
  MainWindow& window = build_signed_out(false, gates);
  EXPECT_TRUE(gates->protection_gate_open()) << "signed out, nothing is held";
  sign_in(window);
  ASSERT_TRUE(process_until([&] { return settled(window) && window.history_transport_authority().has_value(); }));
  // Asked for while the gate may still be closed. In the rows that stay closed, this request is
  // what pending_page() reports at the end.
  window.show_page(MainWindow::kPageHistory);
  // The first-run check runs on a worker: wait for what it decides.
  if (GetParam().opens) {
    EXPECT_TRUE(process_until([&] { return gates->protection_gate_open(); }));
    // Asks again now that the gate is open, so the page check below does not depend on what became
    // of the earlier request.
    window.show_page(MainWindow::kPageHistory);
  } else if (GetParam().sealing_enabled && std::string_view(GetParam().mode) == "plaintext") {
    EXPECT_TRUE(process_until([&] {
      // Looks through buttons at any depth, since the offer may sit anywhere in the window.
      // isVisibleTo() asks whether the button would show if the window did, so it also works when
      // the window itself is not on screen.
      for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&window) && button->text() == QStringLiteral("Protect my notes")) return true;
      }
      return false;
    })) << "a plaintext account the service offers protection to is offered it";
  }
  EXPECT_EQ(gates->protection_gate_open(), GetParam().opens);
  // Checked apart from the gate itself: for "Plaintext" (opens = false) the gate must read closed
  // and changes blocked, while for "ProtectionOff" both are the other way round.
  EXPECT_EQ(gates->protection_mutations_blocked(), !GetParam().opens);
  EXPECT_EQ(window.record_page()->record_button()->isEnabled(), GetParam().opens);
  EXPECT_EQ(window.current_page() == MainWindow::kPageHistory, GetParam().opens);
  if (!GetParam().opens) {
    EXPECT_EQ(window.pending_page(), MainWindow::kPageHistory);
  }
}

// The first two rows share the mode "plaintext" and differ only in sealing_enabled, which shows
// that the offer of protection, not the mode alone, decides whether the window opens.
INSTANTIATE_TEST_SUITE_P(Modes, WindowComposedGateTest,
                         ::testing::Values(ComposedGateCase{"ProtectionOff", "plaintext", false, true},
                                           ComposedGateCase{"Plaintext", "plaintext", true, false},
                                           ComposedGateCase{"Sealing", "sealing", true, false},
                                           ComposedGateCase{"Sealed", "sealed", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read that fails, is cut off midway or answers what does not parse moves
// no floor, records no plaintext confirmation and publishes no authority
// that lets a plaintext field leave; the held window stays held.
struct BadReadCase {
  const char* name;
  // A factory rather than a finished fault, so the fault is built inside the running test and not
  // while the parameters are registered.
  std::function<test_support::fake_backend::Fault()> fault;
  // True when the answer hangs midway; the test must then release it, or the read would not end on
  // its own terms.
  bool stalls;
  friend void PrintTo(const BadReadCase& c, std::ostream* out) { *out << c.name; }
};

class WindowBadReadTest : public WindowContentModeTest, public ::testing::WithParamInterface<BadReadCase> {};

TEST_P(WindowBadReadTest, NothingMovesAndNothingIsRecorded) {
  using test_support::fake_backend::Times;
  // The fault applies to every request, so a repeated read cannot succeed and hide what the first
  // one did.
  backend_.fail("GET", "/v1/me/content-mode", GetParam().fault(), Times::kAlways);
  // The budget never runs out here: only the read decides.
  ProtectionGateOptions held;
  // A clock that stands still and a timer that drops its callback mean that no time-based rule of
  // the gate can fire. Both must be set before `held` is moved into the gate part.
  held.clock = [] { return 0.0; };
  held.single_shot = [](int, std::function<void()>) {};
  std::shared_ptr<ProtectionGates> gate =
      std::make_shared<WindowProtectionHost>(make_protection_gate_part(std::move(held)), make_custody_restore_part(),
                                             make_custody_status_part(), make_pairing_part());
  MainWindow& window = build_signed_out(false, gate);
  sign_in(window);
  if (GetParam().stalls) {
    // The release waits until a request has really stalled, so the body is cut off during the read
    // and not before it.
    ASSERT_TRUE(process_until([&] { return backend_.stalls_begun() >= 1; }));
    backend_.release_stalls();
  }
  ASSERT_TRUE(process_until([&] { return settled(window) && !window.content_mode_refresh().result_pending(); }));
  ASSERT_FALSE(backend_.requests_to("GET", "/v1/me/content-mode").empty());

  // The latch is asked directly and the provider separately below, so neither a stored floor nor
  // one known only to the provider can go unnoticed.
  EXPECT_EQ(latch_->durable_floor(AccountStore::kSeededId), std::nullopt);
  EXPECT_EQ(window.content_mode().transport_facts().floor, std::nullopt);
  const std::shared_ptr<api::ElvarinClient> client = window.ensure_client();
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(window.transport_registry().confirmed(AccountStore::kSeededId, client->credential_boundary()));
  // Not compared with one exact value: having no authority at all is as acceptable here as an
  // unresolved one. What must not appear is the value that lets plaintext leave.
  EXPECT_NE(window.history_transport_authority(), FieldAuthority::PLAINTEXT_AFFIRMED);
  EXPECT_FALSE(gate->protection_gate_open());
}

INSTANTIATE_TEST_SUITE_P(
    Reads, WindowBadReadTest,
    ::testing::Values(
        BadReadCase{"ServerError", [] { return test_support::fake_backend::Fault::problem(500, "internal_error"); },
                    false},
        BadReadCase{"Unparseable", [] { return test_support::fake_backend::Fault::malformed_body(); }, false},
        BadReadCase{"NotAnObject",
                    [] {
                      test_support::fake_backend::RouteResponse response;
                      response.headers = {{"Content-Type", "application/json"}};
                      // Valid JSON, but an array: it gets past the parser and has to be turned
                      // down for its shape, unlike the "Unparseable" row.
                      response.body = "[1, 2]";
                      return test_support::fake_backend::Fault::respond(response);
                    },
                    false},
        BadReadCase{"ConnectionDropped", [] { return test_support::fake_backend::Fault::dropped_connection(); }, false},
        BadReadCase{"CutOffMidway", [] { return test_support::fake_backend::Fault::stalled_body(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two reads asked for at once share one flight: the server sees one request.
TEST_F(WindowContentModeTest, TwoReadsAskedAtOnceMakeOneFlight) {
  auto keys = std::make_shared<test_support::fake_backend::RouteTable>();
  test_support::fake_backend::add_key_routes(*keys);
  auto gate = std::make_shared<ReleaseGate>();
  // The deleter releases the gate instead of deleting it; the shared_ptr still owns it. As a
  // local, it runs before the fixture's destructor stops the backend, so a waiting route can
  // finish first.
  const std::unique_ptr<ReleaseGate, void (*)(ReleaseGate*)> release_at_exit(gate.get(),
                                                                             [](ReleaseGate* g) { g->release(); });
  backend_.route("GET", "/v1/me/content-mode", [keys, gate](const test_support::fake_backend::RouteRequest& request) {
    gate->wait();
    return keys->match("GET", "/v1/me/content-mode")->handler(request);
  });
  MainWindow& window = build_signed_out();
  sign_in(window);
  // Reliable because the gate holds the answer: the read cannot finish before the two further
  // requests below are made.
  ASSERT_TRUE(window.content_mode_refresh().in_flight());
  // The thread's address identifies the flight. If it is unchanged after both calls, neither
  // replaced the running read.
  QThread* const flight = window.content_mode_refresh().flight_thread();
  window.content_mode_refresh().start_content_mode_refresh();
  window.content_mode_refresh().start_content_mode_refresh(true);
  EXPECT_EQ(window.content_mode_refresh().flight_thread(), flight);
  // The extra requests must join the flight and not queue behind it; a queued one would show up as
  // a second request after the release.
  EXPECT_FALSE(window.content_mode_refresh().pending());

  gate->release();
  ASSERT_TRUE(process_until([&] { return settled(window) && !window.content_mode_refresh().result_pending(); }));
  EXPECT_EQ(backend_.requests_to("GET", "/v1/me/content-mode").size(), 1u);
}

// A read delivered while an account action runs (a deletion's request,
// whose worker holds the session's lock across a keyring read) compares no
// boundary, so the GUI thread does not wait for that lock, and publishes
// nothing; delivered once the action is over, it publishes as before.
TEST_F(WindowContentModeTest, AReadDeliveredDuringAnAccountActionWaitsForNoLock) {
  MainWindow& window = build_signed_out();
  sign_in(window);
  ASSERT_TRUE(process_until([&] {
    return settled(window) && !window.content_mode_refresh().result_pending() &&
           window.history_transport_authority().has_value();
  }));
  ASSERT_EQ(window.history_transport_authority(), FieldAuthority::PLAINTEXT_AFFIRMED);
  const std::string account = *config_.cache_owner_id;
  const std::shared_ptr<api::ElvarinClient> client = window.ensure_client();
  ASSERT_NE(client, nullptr);
  // What a read for this session would hand over, told apart from the
  // authority that stands.
  ContentModeReadResult read;
  read.outcome = sealing::RefreshOutcome::SETTLED;
  // Carries the live session's account and boundary, so it would be accepted as current. Its
  // authority differs from the standing PLAINTEXT_AFFIRMED, so any publication is visible.
  read.snapshot =
      sealing::AuthoritySnapshot{account, FieldAuthority::PROTECTED_AFFIRMED, client->credential_boundary()};

  // Guards the three flags below, which the action's worker and the GUI thread both use.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool delivered = false;
  bool waited_out = false;
  QTimer deliver;
  deliver.setInterval(1);
  QObject::connect(&deliver, &QTimer::timeout, [&] {
    {
      std::lock_guard lock(mutex);
      // Skips ticks until the worker reports that it holds the session's state, and again after
      // the one delivery, so the read arrives exactly while that lock is taken.
      if (!held || delivered) return;
    }
    // Called without `mutex`. The worker's timed wait must take `mutex` again even to time out, so
    // holding it across a call that blocked on the session's lock would leave both threads stuck
    // instead of failing the test.
    window.content_mode_refresh().notify_content_mode_gate(account, read);
    std::lock_guard lock(mutex);
    delivered = true;
    changed.notify_all();
  });
  deliver.start();
  const AccountActionResult action = window.sign_in().account_actions().run(
      QStringLiteral("Deleting the Account\u2026"), [&](const AccountStatusSink&) {
        // Stays held until the lambda returns, which is after the wait below, so the delivery
        // falls wholly within the time the lock is taken.
        const auto state = client->coordinator()->hold_state();
        std::unique_lock lock(mutex);
        held = true;
        // wait_for returns the predicate's value, so this is true only if 10 seconds passed
        // without a delivery. That is the outcome if the GUI thread were waiting for the lock, and
        // the limit keeps the test from hanging.
        waited_out = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return delivered; });
        return std::any();
      });
  deliver.stop();
  ASSERT_TRUE(action.completed);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(delivered);
    EXPECT_FALSE(waited_out);
  }
  EXPECT_EQ(window.history_transport_authority(), FieldAuthority::PLAINTEXT_AFFIRMED);

  // The same call with the same arguments as during the action. Only the action's end differs, so
  // the change of authority shows that the running action was what held it back.
  window.content_mode_refresh().notify_content_mode_gate(account, read);
  EXPECT_EQ(window.history_transport_authority(), FieldAuthority::PROTECTED_AFFIRMED);
}

// The window's launch reads the account's mode when a session is stored,
// and asks for nothing, now or later, when only the cached owner is left.
class WindowLaunchReadTest : public WindowContentModeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowLaunchReadTest, ALaunchReadsOnlyWithAStoredSession) {
  const bool session_kept = GetParam();
  {
    MainWindow& first = build_signed_out();
    sign_in(first);
    ASSERT_TRUE(process_until([&] { return settled(first) && !first.content_mode_refresh().result_pending(); }));
    // Taken while the first window still exists, so the second one starts with the owner that
    // signing in left behind.
    config_ = first.config();
  }
  window_.reset();
  ASSERT_TRUE(config_.cache_owner_id.has_value());
  // Removes the stored session but leaves cache_owner_id in config_, which gives exactly the case
  // of a cached owner without a session.
  if (!session_kept) api::KeyringTokenStore(vault_).clear();
  // Counted after the first window is gone, so the difference taken below belongs to the second
  // window alone.
  const std::size_t before = backend_.requests_to("GET", "/v1/me/content-mode").size();

  MainWindow& window = build_signed_out();
  // Checked before the event loop runs again, so the launch itself has to start the read; a read
  // begun by a later event would not satisfy this.
  EXPECT_EQ(window.content_mode_refresh().in_flight(), session_kept);
  EXPECT_FALSE(window.content_mode_refresh().pending());
  ASSERT_TRUE(process_until([&] { return settled(window) && !window.content_mode_refresh().result_pending(); }));
  EXPECT_EQ(backend_.requests_to("GET", "/v1/me/content-mode").size() - before, session_kept ? 1u : 0u);
  if (session_kept) {
    EXPECT_EQ(window.history_transport_authority(), FieldAuthority::PLAINTEXT_AFFIRMED);
  }
}

// Bool() yields false and true, which become the test names "Gone" and "Stored".
INSTANTIATE_TEST_SUITE_P(Sessions, WindowLaunchReadTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Stored" : "Gone"); });

// The periodic pass stops reading once the mode and the authority are both
// known; while a failing read leaves the authority unresolved, every pass
// reads again.
struct PeriodicCase {
  const char* name;
  bool read_fails;
  // The exact number of requests that one periodic pass may add, counted separately for each pass.
  std::size_t reads_per_pass;
  friend void PrintTo(const PeriodicCase& c, std::ostream* out) { *out << c.name; }
};

class WindowPeriodicReadTest : public WindowContentModeTest, public ::testing::WithParamInterface<PeriodicCase> {};

TEST_P(WindowPeriodicReadTest, APassReadsAgainOnlyWhileTheAuthorityIsUnresolved) {
  using test_support::fake_backend::Fault;
  using test_support::fake_backend::Times;
  if (GetParam().read_fails) {
    backend_.fail("GET", "/v1/me/content-mode", Fault::problem(500, "internal_error"), Times::kAlways);
  }
  MainWindow& window = build_signed_out();
  sign_in(window);
  const auto idle = [&] { return settled(window) && !window.content_mode_refresh().result_pending(); };
  ASSERT_TRUE(process_until(idle));
  // value_or treats a missing authority like an unresolved one. In "Failing", either gives true,
  // matching read_fails; in "Settled", PLAINTEXT_AFFIRMED gives false, matching it too.
  EXPECT_EQ(window.history_transport_authority().value_or(FieldAuthority::UNRESOLVED) == FieldAuthority::UNRESOLVED,
            GetParam().read_fails);

  // Two passes, so that the result of the first cannot change the second unnoticed: a failing read
  // must be tried again each time, and a settled one must stay quiet.
  for (int pass = 0; pass < 2; ++pass) {
    const std::size_t before = backend_.requests_to("GET", "/v1/me/content-mode").size();
    window.start_sync(false);
    // Shows that a pass really began. Without this, "Settled" would hold trivially with 0 reads,
    // because the idle condition is already true.
    EXPECT_TRUE(window.sync().sync_running());
    ASSERT_TRUE(process_until(idle));
    EXPECT_EQ(backend_.requests_to("GET", "/v1/me/content-mode").size() - before, GetParam().reads_per_pass)
        << "pass " << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, WindowPeriodicReadTest,
                         ::testing::Values(PeriodicCase{"Settled", false, 0}, PeriodicCase{"Failing", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read that keeps the gate closed tells History, which asks for an
// upgrade only when the server said the client is too old.
struct ClosedCase {
  const char* name;
  std::function<test_support::fake_backend::Fault()> fault;
  bool upgrade_asked;
  friend void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }
};

class WindowClosedReadTest : public WindowContentModeTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(WindowClosedReadTest, HistoryHearsWhyTheReadLeftTheGateClosed) {
  backend_.fail("GET", "/v1/me/content-mode", GetParam().fault(), test_support::fake_backend::Times::kAlways);
  MainWindow& window = build_signed_out();
  // Attached before signing in, since a signal sent before the spy exists would not be counted.
  QSignalSpy upgrades(window.history_view(), &history::HistoryView::upgrade_required);
  sign_in(window);
  // A client too old for the server syncs nothing either, so the boundary
  // may stay pending: wait for the read and the pass only.
  ASSERT_TRUE(process_until([&] {
    return !window.sync().sync_running() && !window.content_mode_refresh().in_flight() &&
           !window.content_mode_refresh().result_pending();
  }));
  ASSERT_FALSE(backend_.requests_to("GET", "/v1/me/content-mode").empty());
  EXPECT_FALSE(window.content_mode().authoritative_read_settled(AccountStore::kSeededId));
  // Any number of signals counts as asked, because the fault answers every read and may lead to
  // more than one. The other row requires that none was sent.
  EXPECT_EQ(!upgrades.isEmpty(), GetParam().upgrade_asked);
  EXPECT_NE(window.history_transport_authority(), FieldAuthority::PLAINTEXT_AFFIRMED);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, WindowClosedReadTest,
    ::testing::Values(ClosedCase{"UpgradeRequired",
                                 [] {
                                   // A problem document whose `code` is just "conflict"; the
                                   // demand for an upgrade is carried in `conflict_reason`. The
                                   // status appears both in the body and on the response, and the
                                   // two are kept equal.
                                   core::json::Value body = core::json::Value::object();
                                   body["type"] = "about:blank";
                                   body["code"] = "conflict";
                                   body["title"] = "Conflict";
                                   body["status"] = 409;
                                   body["conflict_reason"] = "client_upgrade_required";
                                   test_support::fake_backend::RouteResponse response;
                                   response.status = 409;
                                   response.headers = {{"Content-Type", "application/problem+json"}};
                                   response.body = body.dump();
                                   return test_support::fake_backend::Fault::respond(response);
                                 },
                                 true},
                      ClosedCase{"Unparseable", [] { return test_support::fake_backend::Fault::malformed_body(); },
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui
