// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Settings' "Recovery words" page through the real window over the fake
// backend: the page built on its first open, a fresh backup's words set up
// on a worker, every event that takes them off screen, owner verification
// over polkit before they show again, and the acknowledgement's erasure as
// part of the durable local clean-up.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/owner_verification/polkit_authority.h"
#include "app/owner_verification/polkit_owner_verifier.h"
#include "app/owner_verification/polkit_subject.h"
#include "app/session_lock/dbus_session_lock_source.h"
#include "core/copy/copy.h"
#include "crypto/base64url.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store_fixtures.h"
#include "custody/rotation_fence_store.h"
#include "open_protection_gates.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "security/key_vault_error.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/key_store.h"
#include "ui/protection/custody_status_view.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/access_page.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/custody_status_part.h"
#include "ui/window/protection/window_protection_host.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using test_support::fake_backend::AccountStore;
using HiddenReason = CustodyStatusView::HiddenReason;

// Only the pointer is handed to fromUtf8, so it reads up to the terminating NUL; the copy must
// therefore be NUL-terminated UTF-8, as a string literal is.
QString copy_text(std::string_view key) { return QString::fromUtf8(core::copy_for(key).data()); }

// What the queued authority gives back: kApprove is an answer with is_authorized true, kDeny an
// answer with it false, and kCancel is no answer at all but a PolkitError carrying polkit's
// cancelled name.
enum class Answer { kApprove, kDeny, kCancel };

// A polkit authority whose answers the test queues; the last one repeats.
class QueuedAuthority final : public app::PolkitAuthority {
 public:
  // Reports the owner verification action as installed, so a verifier that looks for it among
  // polkit's actions finds it.
  std::variant<std::vector<std::string>, app::PolkitError> enumerate_actions() override {
    return std::vector<std::string>{std::string(app::kVerifyOwnerActionId)};
  }
  // May block the calling thread while `hold` is set, which is how a test keeps the owner's prompt
  // open. The wait lets go of the mutex, so the test can still read `checks` and change `answers`
  // and `hold` in the meantime.
  std::variant<app::PolkitAnswer, app::PolkitError> check_authorization(const app::PolkitSubject&, const std::string&,
                                                                        std::uint32_t, const std::string&) override {
    std::unique_lock lock(mutex);
    // Counted before the wait, so a test that sees checks == 1 knows the prompt is open and not
    // yet answered.
    ++checks;
    held.wait(lock, [this] { return !hold; });
    // Read after the wait, not before it: a cancel during the hold replaces the queue, and the
    // blocked check must return that cancel. The queue may never be empty here. With {kApprove,
    // kDeny} the first check is approved and the second and later ones are denied, because the
    // last entry is not erased.
    const Answer next = answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    if (next == Answer::kCancel) return app::PolkitError{"org.freedesktop.PolicyKit1.Error.Cancelled"};
    app::PolkitAnswer answer;
    answer.is_authorized = next == Answer::kApprove;
    return answer;
  }
  // A withdrawn check answers as the prompt's cancel does.
  bool cancel_check_authorization(const std::string&) override {
    {
      // Replaces the whole queue and lifts the hold in one locked step, so a blocked check cannot
      // wake and still see the old approval. The cancel stays queued for later checks until a test
      // sets new answers.
      std::lock_guard lock(mutex);
      answers = {Answer::kCancel};
      hold = false;
    }
    // Notified after the lock is dropped, so the woken check can take the mutex straight away.
    held.notify_all();
    return true;
  }
  // Lets a held check go on with whatever is queued, unlike cancel_check_authorization, which
  // changes the answer too. Harmless when nothing is held, so the fixture's destructor can call it
  // in each test.
  void release() {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    held.notify_all();
  }

  // Guards the fields below. A test takes it to read `checks` while a check may be running on
  // another thread.
  std::mutex mutex;
  std::condition_variable held;
  bool hold = false;
  // Denial is the default, so words can't come back on screen in a test that did not queue an
  // approval itself.
  std::vector<Answer> answers{Answer::kDeny};
  int checks = 0;
};

// The desktop's lock notifications, delivered when the test says.
class TestLockSource final : public app::SessionLockSource {
 public:
  // Holds a pointer to the fixture's `lock_`, which must outlive this source. start() moves the
  // window's handler in there, and the test then plays a desktop lock by calling `lock_()` on its
  // own thread.
  explicit TestLockSource(std::function<void()>* lock) : lock_(lock) {}
  bool start(std::uintptr_t, std::function<void()> on_lock) override {
    *lock_ = std::move(on_lock);
    return true;
  }
  // Leaves the handler in the fixture's variable, so a test should call `lock_` only while the
  // window that started the source is alive.
  void stop() override {}

 private:
  std::function<void()>* lock_;
};

// Stands in for the settings page's message boxes, which would otherwise block the test in a modal
// dialog. Titles of warnings and questions are kept in call order for the test to compare;
// information boxes and toasts are dropped.
class AnsweringPrompts final : public settings::SettingsPrompts {
 public:
  void information(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString& title, const QString&) override { warnings.push_back(title.toStdString()); }
  // Answers each question with `accept`, which a test sets before the click that asks. It starts
  // as false, so an unexpected question is declined, yet still shows up in `questions`.
  bool confirm(QWidget*, const QString& title, const QString&, const QString&, const QString&) override {
    questions.push_back(title.toStdString());
    return accept;
  }
  void toast(QWidget*, const QString&) override {}
  bool open_url(const QUrl&) override { return false; }
  std::vector<std::string> warnings;
  std::vector<std::string> questions;
  bool accept = false;
};

// Runs the real window against the fake server, with the owner's prompt, the desktop lock, the
// message boxes and the key vault replaced by objects the test holds. Options such as `tray_`,
// `lock_factory_` and `gate_part_` are read while the window is built, so they must be set before
// build_signed_in or build_window.
class WindowCustodyStatusTest : public WindowFixture {
 protected:
  WindowCustodyStatusTest() {
    // The server runs before its address goes into the config, and both come before any window,
    // which is built from that config.
    backend_.start();
    config_.server_url = backend_.base_url();
    // The latch file lives in the test's temporary folder, so a mode latched in one test can't
    // reach another. The content mode provider gets a raw pointer to it, which makes this fixture
    // the owner.
    latch_ = std::make_unique<sealing::AccountModeLatch>(temp_.path() / "Elvarin.AccountMode");
    backend_.keys().with([](test_support::fake_backend::KeyStore::Data& data) {
      data.accounts[AccountStore::kSeededId].sealing.content_mode = "plaintext";
    });
    offer_protection();
  }
  // The order matters. A check still held would keep its thread waiting, so it is released first;
  // the window then goes while the server can still answer its requests. Resetting it here, not in
  // the base class, also ends it before this class's members, such as the latch it points to
  // through its provider, are destroyed.
  ~WindowCustodyStatusTest() override {
    authority_->release();
    window_.reset();
    backend_.stop();
  }

  // Signs in through the dialog as a person would and returns once the protection gate is open and
  // the content unblocked. It uses EXPECT and not ASSERT because ASSERT needs a function that
  // returns void.
  MainWindow& build_signed_in() {
    MainWindow& window = build_window();
    // `sign_in_prompts_` is filled when the window calls its prompts factory, so the script can be
    // set only after build_window and must be in place before the dialog is shown.
    sign_in_prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
      dialog.sign_in_button->click();
    };
    EXPECT_TRUE(window.show_login_dialog());
    EXPECT_TRUE(process_until([&] { return host_->protection_gate_open() && !window.content_blocked(); }));
    return window;
  }
  // Can be called again after `window_.reset()` to play a later launch: config, latch, vault and
  // temporary folder carry over, while the host and the prompts are new.
  MainWindow& build_window() {
    MainWindowOptions window_options = options();
    window_options.tray_available = tray_;
    // The gate part is moved into the host, so `gate_part_` is null afterwards. The first build
    // thus uses the gate a test or offer_protection put there, and a second build in the same test
    // falls to the default host with its own gate.
    host_ = gate_part_ ? std::make_shared<WindowProtectionHost>(std::move(gate_part_), make_custody_restore_part(),
                                                                make_custody_status_part(), make_pairing_part())
                       : make_window_protection_host();
    window_options.gates = host_;
    // The verifier is the real polkit one; only the authority beneath it is queued, so its
    // handling of denials, errors and withdrawal is part of what these tests run.
    window_options.owner_verifier =
        std::make_shared<app::PolkitOwnerVerifier>(authority_, app::polkit_subject_of_this_process());
    window_options.session_lock_factory = [this]() -> std::unique_ptr<app::SessionLockSource> {
      // Asked when the window wants its source, and an installed factory wins over the hand-driven
      // source. `lock_` stays empty in that case.
      if (lock_factory_) return lock_factory_();
      return std::make_unique<TestLockSource>(&lock_);
    };
    window_options.settings_prompts = prompts_;
    window_options.sign_in_prompts = [this] {
      // The window owns the prompts; the fixture keeps a plain pointer to script them, good until
      // that window is gone.
      auto prompts = std::make_unique<ScriptedPrompts>();
      sign_in_prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    sealing::ContentModeProviderOptions provider;
    // Reads the config at each call, so the provider follows the account bound at that moment and
    // not the one known when the window was built.
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = latch_.get();
    provider.warn = [](std::string_view) {};
    window_options.content_mode_provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    // Hands out the same vault for each window of a test, so what one window stored or failed to
    // delete is there for the next.
    window_options.protection_hosts.custody_vault = [this] { return custody_vault_; };
    window_options.protection_hosts.checkpoints_folder = temp_.path() / "checkpoints";
    window_options.protection_hosts.rotation_fence_store =
        std::make_shared<custody::RotationFenceStore>(temp_.path() / "fences");
    MainWindow& window = build(std::move(window_options));
    // Shown before it is returned, because isVisible() on a child is true only when its window is
    // shown too.
    window.show();
    return window;
  }
  // The cast is to a reference, so a host with another kind of status part throws std::bad_cast
  // here and does not go on with a null pointer. It goes through `host_`, which the fixture
  // shares, so it still works after the window is destroyed.
  CustodyStatusPage& part() { return dynamic_cast<CustodyStatusPage&>(host_->parts().status); }
  // Valid only once the page has been opened: before that the part has no view to dereference.
  CustodyStatusView& view() { return *part().view(); }

  // Runs the event loop in 5 ms steps until the condition holds, for up to 4000 rounds, so at
  // least 20 seconds before it gives up. The condition is called many times, and once more for the
  // result, so it must have no side effects.
  static bool process_until(const std::function<bool()>& done) {
    for (int round = 0; round < 4000 && !done(); ++round) QTest::qWait(5);
    return done();
  }
  // Finds a button by its exact accessible name, the one a screen reader is given, and returns the
  // first match or null.
  static QPushButton* button_named(QWidget& root, const QString& name) {
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
      if (button->accessibleName() == name) return button;
    }
    return nullptr;
  }
  // Settings, then its "Recovery words" row, as a person goes.
  void open_from_settings(MainWindow& window) {
    window.show_page(MainWindow::kPageSettings);
    // The name comes from the same copy table as the interface text, so a change of wording there
    // does not break the lookup.
    QPushButton* row = button_named(*window.settings_view(), copy_text("custody.screen.navigation.label"));
    // ASSERT leaves just this helper, not the test that called it; the failure is still recorded.
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isEnabled());
    row->click();
    ASSERT_NE(part().view(), nullptr);
    ASSERT_EQ(window.current_page(), part().status_page());
    // The opened page first reads the account's state. Waiting for CHECKING to end, the busy flag
    // to clear and the set-up button to show keeps a test from clicking on a page that is about to
    // change.
    ASSERT_TRUE(process_until([&] {
      return view().presentation().state() != custody::PresentationState::CHECKING && !view().busy() &&
             view().step_button(ProtectionStep::SETUP)->isVisible();
    }));
  }
  // "Set up this account": a fresh backup's words, made on a worker.
  void show_fresh_words(MainWindow& window) {
    open_from_settings(window);
    QPushButton* setup = view().step_button(ProtectionStep::SETUP);
    ASSERT_TRUE(setup->isEnabled());
    setup->click();
    // The click has to mark the view busy before it returns, or this wait would end at once and
    // the next line would find no words.
    ASSERT_TRUE(process_until([&] { return !view().busy(); }));
    ASSERT_TRUE(view().words_label()->isVisible());
    // Kept so that a later reveal can be compared with the very words shown first. Empty parts are
    // skipped so that wider spacing would not count as extra words.
    words_ = view().words_label()->text().split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(words_.size(), 12);
  }
  // The account is offered protection, and the gate is held open so the
  // screen's own words setup is what runs (a test may put its own gate).
  void offer_protection() {
    backend_.keys().with([](auto& data) { data.accounts[AccountStore::kSeededId].sealing.sealing_enabled = true; });
    // A test that wants another gate overwrites this before it builds the window; after the build
    // the assignment has no effect on that window.
    gate_part_ = std::make_unique<OpenGatePart>();
  }
  // isVisibleTo asks whether the label would show if the view did, so a minimised or closed
  // window, or another page on top, does not make the words count as hidden. Only the label being
  // hidden or emptied does.
  bool words_showing() { return view().words_label()->isVisibleTo(&view()) && !view().words_label()->text().isEmpty(); }
  // Picks out the notice by how its text begins, since it has no handle of its own here, and
  // returns an empty string when no such label would show. A notice with a different opening needs
  // its prefix added.
  QString notice() {
    for (QLabel* label : view().findChildren<QLabel*>()) {
      if (!label->isVisibleTo(&view())) continue;
      if (label->text().startsWith("Your words") || label->text().startsWith("Elvarin")) return label->text();
    }
    return {};
  }

  test_support::fake_backend::FakeBackend backend_;
  std::unique_ptr<sealing::AccountModeLatch> latch_;
  // Shared with the window, so tests can ask the parts for their state after the window is gone.
  std::shared_ptr<WindowProtectionHost> host_;
  std::shared_ptr<QueuedAuthority> authority_ = std::make_shared<QueuedAuthority>();
  std::shared_ptr<AnsweringPrompts> prompts_ = std::make_shared<AnsweringPrompts>();
  std::shared_ptr<custody::ScriptedVault> custody_vault_ = std::make_shared<custody::ScriptedVault>();
  // Points into the prompts the current window owns; the next build replaces it.
  ScriptedPrompts* sign_in_prompts_ = nullptr;
  // The window's lock handler, empty until the window starts its TestLockSource.
  std::function<void()> lock_;
  std::function<std::unique_ptr<app::SessionLockSource>()> lock_factory_;
  QStringList words_;
  bool tray_ = false;
  std::unique_ptr<ProtectionGatePart> gate_part_;
};

TEST_F(WindowCustodyStatusTest, SettingsOpensThePageOnceAndBackReturns) {
  MainWindow& window = build_signed_in();
  // -1 is the part's answer for a page that is not in the stack yet.
  EXPECT_EQ(part().status_page(), -1) << "nothing is built before the first open";
  open_from_settings(window);
  const int page = part().status_page();
  QWidget* built = window.stack()->widget(page);
  EXPECT_EQ(built->objectName(), "Page");
  // value(0) gives an empty string for an empty list, so a page that rendered nothing fails the
  // expectation and does not read out of range.
  EXPECT_EQ(view().rendered_texts().value(0).isEmpty(), false);

  QPushButton* back = button_named(*built, "Back");
  ASSERT_NE(back, nullptr);
  back->click();
  EXPECT_EQ(window.current_page(), MainWindow::kPageSettings);
  open_from_settings(window);
  // The same stack index after a second visit shows that opening again reuses the page and its
  // view.
  EXPECT_EQ(part().status_page(), page) << "the page is never rebuilt";
}

TEST_F(WindowCustodyStatusTest, MinimisingCoversTheWordsAtOnceAndVoidsTheReveal) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  // The exposure is a counter that moves when a reveal is voided. Tokens carry the value they were
  // issued at, so a moved counter also makes outstanding tokens useless, as the RevealTokens cases
  // below check.
  const std::uint64_t before = part().words_exposure();
  window.setWindowState(Qt::WindowMinimized);
  // Delivers what the state change posted before the wait starts, so the handling does not depend
  // on the next turn of the event loop.
  QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(process_until([&] { return part().words_exposure() > before; }));
  EXPECT_FALSE(words_showing());
  // Either result is accepted: a cover over the words, or a label already emptied. words_showing()
  // alone would not tell which one hid them.
  EXPECT_TRUE(view().privacy_cover()->isVisible() || view().words_label()->text().isEmpty());
}

// A first-run words page as the protection gate shows it: what the owner's
// check paints on it, and what its consumer of the token is told.
class WordsPageGate final : public OpenGatePart {
 public:
  // Keeps the parts so that reveal_authorized can hand the token back to the status part, which is
  // the one that judges it.
  void attach(MainWindow&, ProtectionParts& parts) override { parts_ = &parts; }
  bool words_reveal_ready() override { return ready; }
  void paint_words_reveal_failed(bool managed_gate) override { failures.push_back(managed_gate); }
  void paint_words_hidden() override { ++hidden; }
  // Presents the same token up to three times in a fixed order: for another account if asked, then
  // twice for the signed-in one. The results are stored and not checked here, so each test can
  // state its own expectation.
  void reveal_authorized(std::shared_ptr<const RevealToken> token) override {
    ++presented;
    // Goes first so that the test can see whether a refused presentation leaves the token usable
    // for the right account.
    if (foreign_first) other_screen = parts_->status.accept_first_run_token(token, kOtherAccount);
    first = parts_->status.accept_first_run_token(token, AccountStore::kSeededId);
    again = parts_->status.accept_first_run_token(token, AccountStore::kSeededId);
  }
  static constexpr const char* kOtherAccount = "0190b5a8-7b1e-7c3d-9f00-0000000000ff";
  bool foreign_first = false;

  ProtectionParts* parts_ = nullptr;
  bool ready = true;
  std::vector<bool> failures;
  int hidden = 0;
  int presented = 0;
  // These start at the opposite of what the approved and foreign-account tests expect of them,
  // `first` true in the approved case, `again` and `other_screen` false. A result that was never
  // written therefore fails the test and can't pass by default.
  bool first = false;
  bool again = true;
  bool other_screen = true;
};

struct FirstRunCase {
  const char* name;
  Answer answer;
  bool presented;
  // GoogleTest finds this by argument lookup and prints the case's name in failures in place of
  // the object's bytes.
  friend void PrintTo(const FirstRunCase& c, std::ostream* out) { *out << c.name; }
};

class WindowFirstRunRevealTest : public WindowCustodyStatusTest, public ::testing::WithParamInterface<FirstRunCase> {};

// The banner's "Show my words again": the owner's check, then one token the
// first-run page may present once.
TEST_P(WindowFirstRunRevealTest, TheBannersResumeChecksTheOwnerAndTheTokenIsGoodOnce) {
  auto gate = std::make_unique<WordsPageGate>();
  // Taken before the gate is moved into the fixture and from there into the host. The object
  // itself does not move, so the reference holds as long as the host keeps it.
  WordsPageGate& page = *gate;
  gate_part_ = std::move(gate);
  build_signed_in();
  // Set before the resume, since the check runs on another thread and takes the front of the queue
  // as soon as it gets there.
  authority_->answers = {GetParam().answer};
  part().resume_words_verification();
  ASSERT_TRUE(process_until([&] { return !part().verification_running(); }));
  EXPECT_EQ(authority_->checks, 1);
  EXPECT_EQ(page.presented, GetParam().presented ? 1 : 0);
  if (GetParam().presented) {
    EXPECT_TRUE(page.first);
    EXPECT_FALSE(page.again) << "a token is presented at most once";
    EXPECT_TRUE(page.failures.empty());
  } else {
    // Exactly one failure painted, with managed_gate false. A denial and a cancel end the same way
    // for the page.
    EXPECT_EQ(page.failures, std::vector<bool>{false});
  }
}

// The name generator's text becomes part of the test's name, where GoogleTest allows letters,
// digits and underscores only, so a case name must have no spaces.
INSTANTIATE_TEST_SUITE_P(Answers, WindowFirstRunRevealTest,
                         ::testing::Values(FirstRunCase{"Approved", Answer::kApprove, true},
                                           FirstRunCase{"Denied", Answer::kDeny, false},
                                           FirstRunCase{"Cancelled", Answer::kCancel, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowCustodyStatusTest, AResumeWithoutAWordsPageAsksNothing) {
  auto gate = std::make_unique<WordsPageGate>();
  // With no words page ready to show a result, the resume has to stop before it asks the owner
  // anything.
  gate->ready = false;
  gate_part_ = std::move(gate);
  build_signed_in();
  part().resume_words_verification();
  // Looked at straight after the call with no events run, so the refusal must be immediate and not
  // a check that started and ended.
  EXPECT_FALSE(part().verification_running());
  EXPECT_EQ(authority_->checks, 0);
}

TEST_F(WindowCustodyStatusTest, AFirstRunTokenIsRefusedForAnotherAccountsPage) {
  auto gate = std::make_unique<WordsPageGate>();
  gate->foreign_first = true;
  WordsPageGate& page = *gate;
  gate_part_ = std::move(gate);
  build_signed_in();
  authority_->answers = {Answer::kApprove};
  part().resume_words_verification();
  ASSERT_TRUE(process_until([&] { return !part().verification_running(); }));
  ASSERT_EQ(page.presented, 1);
  EXPECT_FALSE(page.other_screen);
  // Consuming comes before judging: the presentation for the other account was refused, yet the
  // right account's attempt right after it finds no token left.
  EXPECT_FALSE(page.first) << "the refused presentation used the token up";
}

// Turning the recovery copy off asks first, through the window's boxes;
// only an accepted question reaches the server.
struct CopyQuestionCase {
  const char* name;
  bool accept;
  friend void PrintTo(const CopyQuestionCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRecoveryCopyTest : public WindowCustodyStatusTest,
                               public ::testing::WithParamInterface<CopyQuestionCase> {};

TEST_P(WindowRecoveryCopyTest, TurningTheCopyOffAsksAndOnlyAnAcceptSends) {
  MainWindow& window = build_signed_in();
  open_from_settings(window);
  QPushButton* off = view().spare_key_button(custody::SpareKeyAction::OFF);
  // Opening the page waits only for the set-up button, so the recovery copy's own button needs its
  // own wait before it can be clicked.
  ASSERT_TRUE(process_until([&] { return !view().busy() && off->isVisibleTo(&view()) && off->isEnabled(); }));
  prompts_->accept = GetParam().accept;
  // Taken after the page has settled, so that the requests of sign-in and page loading are not
  // mistaken for the one the click sends.
  const std::size_t before = backend_.request_count();
  off->click();
  ASSERT_TRUE(process_until([&] { return !view().busy(); }));
  // The question is asked once whichever way it is answered; the answer decides only whether a
  // request follows.
  EXPECT_EQ(prompts_->questions, std::vector<std::string>{"Turn off your recovery copy?"});
  // Compares two booleans, so it checks both directions: a declined question must leave the count
  // where it was, an accepted one must raise it.
  EXPECT_EQ(backend_.request_count() > before, GetParam().accept);
}

INSTANTIATE_TEST_SUITE_P(Answers, WindowRecoveryCopyTest,
                         ::testing::Values(CopyQuestionCase{"Declined", false}, CopyQuestionCase{"Accepted", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowCustodyStatusTest, ClosingToTheTrayCoversTheWords) {
  // Must be set before the build, which copies it into the window's options. With a tray the close
  // hides the window and keeps it alive, so the words would otherwise stay in a window that can
  // come back.
  tray_ = true;
  MainWindow& window = build_signed_in();
  ASSERT_TRUE(window.has_background_tray());
  show_fresh_words(window);
  const std::uint64_t before = part().words_exposure();
  window.close();
  EXPECT_FALSE(window.isVisible());
  // Checked without running events, so the covering has to happen within close() itself.
  EXPECT_FALSE(words_showing());
  EXPECT_GT(part().words_exposure(), before);
}

TEST_F(WindowCustodyStatusTest, DeactivationCoversAndReactivationShowsTheSameWordsWithoutANewReveal) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  const std::uint64_t before = part().words_exposure();
  // Emitted by hand because a test can't take the focus away reliably. Slots on this thread
  // connected directly have run by the time the emit returns, so the next lines can check the
  // result at once.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(words_showing());
  EXPECT_TRUE(view().privacy_cover()->isVisible());
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(words_showing());
  EXPECT_EQ(view().words_label()->text().split(' '), words_);
  // Losing focus only covers the words. The counter stays where it was, unlike on minimising or
  // closing to the tray, which is why the same words come back without asking the owner.
  EXPECT_EQ(part().words_exposure(), before);
  EXPECT_EQ(authority_->checks, 0);
}

// An app lock the organisation's policy newly requires clears the words
// and says why; the access page takes the window.
TEST_F(WindowCustodyStatusTest, AnAppLockClearsTheWordsAndSaysElvarinLocked) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  // Starts from the window's current policy, so the required app lock is the one difference the
  // window has to react to.
  core::Policy locking = window.policy();
  locking.require_app_lock = true;
  window.apply_policy(locking, true);
  // As the sync that brought the policy does.
  window.refresh_access_gate(false);
  ASSERT_TRUE(window.device_locked());
  EXPECT_EQ(window.current_page(), MainWindow::kPageAccess);
  EXPECT_FALSE(words_showing());
  // The wording names the cause: a lock by the app reads differently from a lock of the desktop
  // session.
  EXPECT_EQ(notice(), "Your words were hidden when Elvarin locked.");
}

// The window going while the owner's prompt is open withdraws the check and
// waits for it: nothing is left running and nothing shows.
TEST_F(WindowCustodyStatusTest, TheWindowGoingWithdrawsAVerificationInFlight) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  // The button that asks to show the words again appears once they have been hidden, so a lock
  // comes first.
  lock_();
  authority_->answers = {Answer::kApprove};
  authority_->hold = true;
  view().reveal_again_button()->click();
  // The check runs on a worker. Going on before it has entered the authority would destroy the
  // window with no verification in flight, which is not the case meant here.
  ASSERT_TRUE(process_until([&] {
    std::lock_guard lock(authority_->mutex);
    return authority_->checks == 1;
  }));
  // A QPointer turns null when its object is destroyed, so it can tell afterwards that the view
  // went with the window.
  QPointer<CustodyStatusView> shown = part().view();
  // Nothing in this test releases the hold. The reset can return only if the window withdraws the
  // check, which frees the waiting thread; waiting for it without withdrawing would hang here.
  window_.reset();
  // Still answerable because the fixture's `host_` keeps the part alive after the window.
  EXPECT_FALSE(part().verification_running());
  EXPECT_EQ(shown, nullptr);
  EXPECT_EQ(authority_->checks, 1);
}

// The desktop's own lock notification, from the screen saver on a private
// session bus where the test plays it, reaches the page through the window.
class WindowSessionLockBusTest : public WindowCustodyStatusTest {
 protected:
  void SetUp() override {
    // Both variables are needed. A bus address alone may be the user's own desktop session, where
    // taking the screen saver's name would interfere with the real one; the second variable is the
    // script's word that the bus is private.
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr || std::getenv("ELVARIN_PRIVATE_SESSION_BUS") == nullptr) {
      GTEST_SKIP() << "needs the private session bus of run_session_lock_window_test.sh";
    }
    service_ = QDBusConnection::sessionBus();
    // A second connection under its own name, so that the signal really travels over the bus from
    // the service's connection to the window's.
    client_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("elvarin-window-lock"));
    ASSERT_TRUE(service_.registerService(kScreenSaver));
    // Installed before the test body builds the window, which then gets the real D-Bus source in
    // place of the one driven by hand.
    lock_factory_ = [this] {
      return std::make_unique<app::DBusSessionLockSource>(client_, client_, app::SessionIdentity{std::nullopt, 4242},
                                                          [](const std::string&) {});
    };
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped, and then `service_` was never given the session bus,
    // so the connection is tested first. Giving the name back lets a later test register it.
    if (service_.isConnected()) service_.unregisterService(kScreenSaver);
  }
  void screen_saver_active() {
    // A round trip first: the window's subscription is in place once it returns.
    client_.interface()->isServiceRegistered(kScreenSaver);
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"), kScreenSaver, "ActiveChanged");
    // The signal's single argument, true for a screen saver that has become active.
    signal << true;
    ASSERT_TRUE(service_.send(signal));
  }

  inline static const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
  QDBusConnection service_{QString()};
  QDBusConnection client_{QString()};
};

TEST_F(WindowSessionLockBusTest, TheScreenSaverLockClearsTheWords) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  screen_saver_active();
  // The signal arrives through the event loop, so unlike a direct call of `lock_` this needs a
  // wait.
  ASSERT_TRUE(process_until([&] { return !words_showing(); }));
  EXPECT_EQ(notice(), "Your words were hidden when Windows locked.");
  EXPECT_TRUE(view().reveal_again_button()->isVisibleTo(&view()));
}

// A session lock clears the words; only a fresh owner check shows them
// again, and only a verified (or unset-up) check does.
struct RevealCase {
  const char* name;
  Answer answer;
  bool shows;
  friend void PrintTo(const RevealCase& c, std::ostream* out) { *out << c.name; }
};

class WindowWordsRevealTest : public WindowCustodyStatusTest, public ::testing::WithParamInterface<RevealCase> {};

TEST_P(WindowWordsRevealTest, TheLockHidesTheWordsAndOnlyTheOwnerShowsThemAgain) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  // An empty std::function would throw when called; this also shows that the window did start its
  // lock source.
  ASSERT_TRUE(lock_);
  lock_();
  EXPECT_FALSE(words_showing());
  EXPECT_EQ(notice(), "Your words were hidden when Windows locked.");
  // The offer to show the words again has to be up as soon as they are hidden, with no events run
  // in between.
  ASSERT_TRUE(view().reveal_again_button()->isVisible());

  authority_->answers = {GetParam().answer};
  view().reveal_again_button()->click();
  // Two conditions, because the owner's answer ends the verification while the view may still be
  // busy putting the words back.
  ASSERT_TRUE(process_until([&] { return !part().verification_running() && !view().busy(); }));
  // Exactly one prompt for one click, whatever the answer; a cancel does not ask again by itself.
  EXPECT_EQ(authority_->checks, 1);
  EXPECT_EQ(words_showing(), GetParam().shows) << notice().toStdString();
  if (GetParam().shows) {
    EXPECT_EQ(view().words_label()->text().split(' '), words_);
  } else {
    // A denial and a cancel leave the same notice, so the page does not show which of the two
    // happened.
    EXPECT_EQ(notice(), "Elvarin needs to confirm it's you before it shows your recovery words again.");
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, WindowWordsRevealTest,
                         ::testing::Values(RevealCase{"Approved", Answer::kApprove, true},
                                           RevealCase{"Denied", Answer::kDeny, false},
                                           RevealCase{"Cancelled", Answer::kCancel, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What voids a verification still waiting for the owner: its answer, even
// an approval, never shows the words.
struct VoidCase {
  const char* name;
  // Done to the window while the owner's prompt is still open. The fixture is passed as well
  // because the session lock is reached through it and not through the window.
  std::function<void(MainWindow&, WindowCustodyStatusTest&)> act;
  friend void PrintTo(const VoidCase& c, std::ostream* out) { *out << c.name; }
};

class WindowRevealVoidTest : public WindowCustodyStatusTest, public ::testing::WithParamInterface<VoidCase> {
 public:
  // `lock_` is protected in the base fixture, so the case table's lambda, which is outside the
  // class, needs this public way in.
  void lock() { lock_(); }
};

TEST_P(WindowRevealVoidTest, AnApprovalThatArrivesAfterwardsShowsNothing) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  lock_();
  authority_->answers = {Answer::kApprove};
  // Keeps the approval back until the event under test has happened, so that it arrives late by
  // design and not by timing.
  authority_->hold = true;
  view().reveal_again_button()->click();
  ASSERT_TRUE(process_until([&] {
    std::lock_guard lock(authority_->mutex);
    return authority_->checks == 1;
  }));
  // A second request while the first runs starts nothing.
  view().reveal_again_button()->click();
  GetParam().act(window, *this);
  // Lets the waiting check end with the approval still queued, unless the event already withdrew
  // it and put a cancel in its place. Neither way may bring the words back.
  authority_->release();
  ASSERT_TRUE(process_until([&] { return !part().verification_running() && !view().busy(); }));
  EXPECT_FALSE(words_showing());
  // One check covers both clicks: the second one neither started a check beside the first nor
  // queued one for after it.
  EXPECT_EQ(authority_->checks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Events, WindowRevealVoidTest,
    ::testing::Values(
        VoidCase{"Minimised",
                 [](MainWindow& window, WindowCustodyStatusTest&) {
                   window.setWindowState(Qt::WindowMinimized);
                   QCoreApplication::sendPostedEvents();
                 }},
        VoidCase{"LeftThePage",
                 [](MainWindow& window, WindowCustodyStatusTest&) { window.show_page(MainWindow::kPageSettings); }},
        VoidCase{"SessionLocked",
                 [](MainWindow&, WindowCustodyStatusTest& test) { static_cast<WindowRevealVoidTest&>(test).lock(); }},
        VoidCase{"SignedOut", [](MainWindow& window, WindowCustodyStatusTest&) { window.sign_out(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The re-entry check of a fresh backup is exact: the first four words in
// order; white space between them does not count.
struct ConfirmCase {
  const char* name;
  // Builds what the person types from the twelve words on screen, since these differ from run to
  // run and can't be written into the table.
  std::function<QString(const QStringList&)> typed;
  bool matches;
  friend void PrintTo(const ConfirmCase& c, std::ostream* out) { *out << c.name; }
};

// A word of the phrase other than `word`; the phrase is random, so a fixed
// index could name the same word by chance.
QString other_word(const QStringList& words, const QString& word) {
  // Returns the first word that differs: for "a a b" and the word "a" that is "b". If the whole
  // list were one repeated word, the fallback below makes a different one by adding a letter.
  for (const QString& w : words) {
    if (w != word) return w;
  }
  return word + QStringLiteral("x");
}

class WindowBackupConfirmTest : public WindowCustodyStatusTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(WindowBackupConfirmTest, OnlyTheFirstFourWordsInOrderConfirm) {
  MainWindow& window = build_signed_in();
  show_fresh_words(window);
  // Counted once the words are up, so the comparison below covers just what the confirmation
  // sends.
  const std::size_t registrations = backend_.requests_to("POST", "/v1/keys/user").size();
  view().confirm_backup_button()->click();
  ASSERT_TRUE(view().segment_field()->isVisible());
  view().segment_field()->setText(GetParam().typed(words_));
  view().confirm_button()->click();
  ASSERT_TRUE(process_until([&] { return !view().busy(); }));
  const QString mismatch = QString::fromUtf8(enrolment_copy(custody::EnrolmentOutcome::CONFIRMATION_FAILED).data());
  // Must hold both ways: the mismatch text appears for a wrong entry and is absent for a right
  // one.
  EXPECT_EQ(view().rendered_texts().contains(mismatch), !GetParam().matches);
  // The typed words are part of the secret, so the field is emptied after a match as well as after
  // a mismatch.
  EXPECT_TRUE(view().segment_field()->text().isEmpty());
  if (!GetParam().matches) {
    // The re-entry is compared on this device, so a wrong one must not reach the key registration
    // endpoint.
    EXPECT_EQ(backend_.requests_to("POST", "/v1/keys/user").size(), registrations) << "nothing is sent";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, WindowBackupConfirmTest,
    ::testing::Values(ConfirmCase{"WrongWord",
                                  [](const QStringList& w) {
                                    // Three right words and a wrong fourth, so a comparison that
                                    // stops early would be caught.
                                    return QStringList{w[0], w[1], w[2], other_word(w, w[3])}.join(' ');
                                  },
                                  false},
                      ConfirmCase{"WrongOrder",
                                  [](const QStringList& w) {
                                    // The words are random: swap two that differ, or the order is not wrong.
                                    QStringList typed = w.mid(0, 4);
                                    // Looks for the first of words two to four that differs from
                                    // word one and swaps the pair. For "a a b c", j = 1 is equal
                                    // and j = 2 differs, which gives "b a a c". Swapping a fixed
                                    // pair could exchange equal words and leave the order right.
                                    for (qsizetype j = 1; j < 4; ++j) {
                                      if (typed[j] != typed[0]) {
                                        typed.swapItemsAt(0, j);
                                        break;
                                      }
                                    }
                                    return typed.join(' ');
                                  },
                                  false},
                      ConfirmCase{"AFifthWord", [](const QStringList& w) { return w.mid(0, 5).join(' '); }, false},
                      ConfirmCase{"ExtraSpaces",
                                  [](const QStringList& w) { return "  " + w.mid(0, 4).join("   ") + "  "; }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The acknowledgement's erasure at the account boundary keeps the clean-up
// pending, on disk first, until it succeeds.
TEST_F(WindowCustodyStatusTest, TheErasureKeepsTheCleanUpPendingOnDiskUntilItSucceeds) {
  MainWindow& window = build_signed_in();
  const std::string account = AccountStore::kSeededId;
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  std::atomic<int> erasures{0};
  // Replaces the vault delete with one the test can hold open. It uses the test's local variables
  // by reference, so the erasure has to finish before the test returns; the wait for the pending
  // flag to clear sees to that.
  part().backup_ack_erasure().set_erase([&](const std::shared_ptr<security::KeyVault>&, const std::string& id) {
    EXPECT_EQ(id, account);
    {
      // Saves may be recorded from another thread. The inner block drops this lock before the wait
      // below, or a save made meanwhile would block on it.
      std::lock_guard lock(saved_mutex_);
      // A process killed now starts again with the clean-up pending.
      EXPECT_FALSE(saved_.empty());
      // EXPECT goes on after a failure, so the list is tested again before back() is called.
      if (!saved_.empty()) {
        EXPECT_TRUE(saved_.back().cache_cleanup_pending);
        EXPECT_EQ(saved_.back().cache_owner_id, account);
      }
    }
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return go; });
    // Counted after the hold, so it stands for erasures that were let through to their end.
    ++erasures;
  });
  window.clear_account_content();
  // The erasure is held, so the flag is set by the clean-up's start and not by its result.
  EXPECT_TRUE(config_.cache_cleanup_pending);
  EXPECT_EQ(config_.cache_owner_id, account);
  // nullopt means the erasure is still under way, with no result to report yet. Once it has
  // succeeded the same call further down returns true.
  EXPECT_EQ(host_->clear_backup_ack(account, false), std::nullopt) << "a second call starts nothing";
  window.refresh_access_gate(false);
  // While the clean-up is pending the window must keep its content blocked, even after the gate is
  // looked at again.
  EXPECT_TRUE(window.content_blocked());
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  released.notify_all();
  ASSERT_TRUE(process_until([&] { return !config_.cache_cleanup_pending; }));
  EXPECT_EQ(erasures.load(), 1);
  EXPECT_EQ(config_.cache_owner_id, account) << "a session loss keeps the cache bound";
  EXPECT_EQ(host_->clear_backup_ack(account, false), std::optional<bool>(true));
  EXPECT_EQ(host_->clear_backup_ack("", false), std::optional<bool>(true));
}

// The sign-out's scrub starts the erasure, and it can end before the
// sign-out asks for it itself, its report still queued: the sign-out's
// clean-up still finishes and the sign-in page shows.
TEST_F(WindowCustodyStatusTest, AnErasureThatEndsBeforeTheSignOutAsksStillFinishesTheCleanUp) {
  MainWindow& window = build_signed_in();
  const std::string account = AccountStore::kSeededId;
  // A protection read binds the account, so the scrub names it.
  (void)window.protection_services().refresh_actions();
  bool waited = false;
  // Runs inside sign_out, at the moment the account's content has been cleared, and holds the
  // thread there until the worker is done. That fixes the order of events the test is about, which
  // would otherwise depend on timing.
  QObject::connect(&window, &MainWindow::account_content_cleared, &window, [&] {
    // No events here: the erasure's report stays queued.
    for (int round = 0; round < 2000; ++round) {
      const BackupAckErasure::Job* job = part().backup_ack_erasure().job(account);
      // The job can be absent at first, so the pointer is tested before its flag. `done` is atomic
      // because the erasure's thread sets it while this one reads it.
      if (job && job->done.load()) {
        waited = true;
        return;
      }
      // A plain sleep and not QTest::qWait, which would run the event loop and deliver the very
      // report that has to stay queued.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(window.sign_out());
  // Proves the order was reached: without it the test could pass although the erasure ended later.
  EXPECT_TRUE(waited);
  ASSERT_TRUE(process_until([&] { return !config_.cache_cleanup_pending; }));
  // A sign-out lets go of the owner once the clean-up is finished, where a mere session loss keeps
  // the cache bound to the account.
  EXPECT_EQ(config_.cache_owner_id, std::nullopt);
  {
    std::lock_guard lock(saved_mutex_);
    ASSERT_FALSE(saved_.empty());
    // The last record on disk must agree with memory, or the next launch would start with a
    // clean-up that is already done.
    EXPECT_FALSE(saved_.back().cache_cleanup_pending);
  }
  window.refresh_access_gate(false);
  EXPECT_FALSE(window.content_blocked());
  EXPECT_NE(window.current_page(), MainWindow::kPageAccess);
}

struct AckSaveCase {
  const char* name;
  // Chooses the flow that starts the erasure: account deletion when true, sign-out when false.
  bool deletion;
  bool erasure_fails;
  // A deletion's erasure releases nothing: its clean-up stays pending.
  bool pending_after;
  friend void PrintTo(const AckSaveCase& c, std::ostream* out) { *out << c.name; }
};

class BackupAckSaveThreadTest : public WindowCustodyStatusTest, public ::testing::WithParamInterface<AckSaveCase> {};

// The acknowledgement's erasure saves its marker before it starts, and the
// marker's release or restore once it ended, off the GUI thread.
TEST_P(BackupAckSaveThreadTest, TheMarkerSavesRunOffTheGuiThread) {
  const AckSaveCase& c = GetParam();
  MainWindow& window = build_signed_in();
  const std::string account = AccountStore::kSeededId;
  // A protection read binds the account, so the scrub names it.
  (void)window.protection_services().refresh_actions();
  std::atomic<int> erasures{0};
  part().backup_ack_erasure().set_erase([&](const std::shared_ptr<security::KeyVault>&, const std::string&) {
    {
      std::lock_guard lock(saved_mutex_);
      EXPECT_TRUE(!saved_.empty() && saved_.back().cache_cleanup_pending) << "the marker is on disk first";
    }
    ++erasures;
    // A throw is how the replaced erasure reports failure; the clean-up then has to stay pending.
    if (c.erasure_fails) throw security::KeyVaultUnavailable(1);
  });
  std::size_t first = 0;
  {
    std::lock_guard lock(saved_mutex_);
    // Marks where this flow's saves begin. Those made during sign-in come before it and are not
    // judged.
    first = saved_.size();
  }
  if (c.deletion) {
    window.delete_account();
  } else {
    ASSERT_TRUE(window.sign_out());
  }
  ASSERT_TRUE(process_until([&] {
    const BackupAckErasure::Job* job = part().backup_ack_erasure().job(account);
    return job && job->done.load();
  }));
  // The erasure's report and what it saves.
  QTest::qWait(50);
  if (c.erasure_fails && !c.deletion) {
    // The sign-out asks for the erasure itself after its scrub did: once
    // the scrub's erasure has failed and reported, that ask tries again.
    EXPECT_GE(erasures.load(), 1);
    // Two only when the first failure had already been reported as the sign-out asked; if it was
    // still running, that ask starts nothing new and the count is one.
    EXPECT_LE(erasures.load(), 2);
  } else {
    // A success needs no retry, and a deletion does not try again by itself even when the erasure
    // failed.
    EXPECT_EQ(erasures.load(), 1);
  }
  EXPECT_EQ(config_.cache_cleanup_pending, c.pending_after);
  std::lock_guard lock(saved_mutex_);
  ASSERT_GT(saved_.size(), first);
  // `saved_on_gui_` runs parallel to `saved_`: entry i tells whether save i was made on the GUI
  // thread. A single true from `first` on means the interface waited for the disk.
  for (std::size_t i = first; i < saved_on_gui_.size(); ++i) EXPECT_FALSE(saved_on_gui_[i]) << "save " << i;
  // Memory was checked above; this checks that the last save carries the same state to the next
  // launch.
  EXPECT_EQ(saved_.back().cache_cleanup_pending, c.pending_after);
  EXPECT_EQ(saved_.back().cache_owner_id, config_.cache_owner_id);
}

// Only a sign-out whose erasure succeeds ends with the marker cleared. A failure keeps it, and so
// does a deletion in both cases.
INSTANTIATE_TEST_SUITE_P(Flows, BackupAckSaveThreadTest,
                         ::testing::Values(AckSaveCase{"SignOutErased", false, false, false},
                                           AckSaveCase{"SignOutErasureFails", false, true, true},
                                           AckSaveCase{"DeletionErased", true, false, true},
                                           AckSaveCase{"DeletionErasureFails", true, true, true}),
                         [](const ::testing::TestParamInfo<AckSaveCase>& info) {
                           return std::string(info.param.name);
                         });

// A setting changed on the Settings page while the erasure runs is saved in
// the window's order: the erasure's own saves, its marker's copy included,
// never put the older value back on disk.
TEST_P(BackupAckSaveThreadTest, ASettingSavedWhileTheErasureRunsStaysOnDisk) {
  const AckSaveCase& c = GetParam();
  MainWindow& window = build_signed_in();
  const std::string account = AccountStore::kSeededId;
  (void)window.protection_services().refresh_actions();
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  // Can be called twice without harm: the test calls it when the setting has been saved, and the
  // guard below calls it again at the end of the scope.
  const auto release = [&] {
    {
      std::lock_guard lock(mutex);
      go = true;
    }
    released.notify_all();
  };
  // A failed ASSERT returns from the test early, which would leave the erasure's thread waiting
  // for `go`. This destructor lets it go on each way out, and as it is declared after the mutex
  // and the condition variable it runs before they are destroyed.
  struct ReleaseAtEnd {
    std::function<void()> release;
    ~ReleaseAtEnd() { release(); }
  } at_end{release};
  std::atomic<bool> erasing{false};
  part().backup_ack_erasure().set_erase([&](const std::shared_ptr<security::KeyVault>&, const std::string&) {
    {
      std::lock_guard lock(saved_mutex_);
      EXPECT_TRUE(!saved_.empty() && saved_.back().cache_cleanup_pending) << "the marker is on disk first";
    }
    // Set after the marker check and before the wait, so once the test sees it the erasure is
    // known to be under way and held.
    erasing = true;
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return go; });
    if (c.erasure_fails) throw security::KeyVaultUnavailable(1);
  });
  if (c.deletion) {
    window.delete_account();
  } else {
    EXPECT_TRUE(window.sign_out());
  }
  ASSERT_TRUE(process_until([&] { return erasing.load(); }));

  QComboBox* icons = window.settings_view()->controls().app_icon;
  const int night = icons->findData(QStringLiteral("night"));
  // findData returns -1 when the combo box has no such entry.
  ASSERT_GE(night, 0);
  // setCurrentIndex emits no change for the index already selected, so nothing would be saved and
  // the rest would prove nothing.
  ASSERT_NE(icons->currentIndex(), night);
  icons->setCurrentIndex(night);
  // No events have run since the change, so the page's handler has to update the record and save
  // it as part of the signal.
  EXPECT_EQ(config_.app_icon, "night");
  EXPECT_TRUE(prompts_->warnings.empty());
  {
    std::lock_guard lock(saved_mutex_);
    // The erasure is still held here, so this save lies between the marker's save and whatever the
    // erasure saves when it ends.
    EXPECT_EQ(saved_.back().app_icon, "night") << "saved through the window's save as it was made";
  }
  release();
  ASSERT_TRUE(process_until([&] {
    const BackupAckErasure::Job* job = part().backup_ack_erasure().job(account);
    return job && job->done.load();
  }));
  // The erasure's report and what it saves.
  QTest::qWait(50);

  std::lock_guard lock(saved_mutex_);
  // Starts at the list's size to mean "not found", and the loop stops once it changes. With icons
  // "x, x, night, night" it goes from 4 to 2, and saves 2 and 3 are then checked.
  std::size_t first = saved_.size();
  for (std::size_t i = 0; i < saved_.size() && first == saved_.size(); ++i) {
    if (saved_[i].app_icon == "night") first = i;
  }
  ASSERT_LT(first, saved_.size()) << "the setting went through the window's save";
  // Each save after the setting's own must still carry it. One with the older icon would mean a
  // copy taken before the change was written over it.
  for (std::size_t i = first; i < saved_.size(); ++i) EXPECT_EQ(saved_[i].app_icon, "night") << "save " << i;
  EXPECT_EQ(saved_.back().cache_cleanup_pending, c.pending_after);
}

struct SettingFaultCase {
  const char* name;
  // Makes one edit through the page's own control, as a person would, so the page's handling of
  // the refused save is what runs.
  std::function<void(const settings::SettingsView::Controls&)> change;
  const char* warning;
  // The previous value, in the record now and in the page's field.
  std::function<void(const core::AppConfig& before, const core::AppConfig& now,
                     const settings::SettingsView::Controls&)>
      kept;
  friend void PrintTo(const SettingFaultCase& c, std::ostream* out) { *out << c.name; }
};

class SettingSaveFaultTest : public WindowCustodyStatusTest, public ::testing::WithParamInterface<SettingFaultCase> {};

// A write the window's save refuses leaves the page as a refused write
// always did: its warning, and the previous value in the record and field.
TEST_P(SettingSaveFaultTest, ARefusedWindowSaveKeepsThePreviousValue) {
  const SettingFaultCase& c = GetParam();
  MainWindow& window = build_window();
  const settings::SettingsView::Controls& ui = window.settings_view()->controls();
  // A copy by value, so the edit can't change what the record is later compared with.
  const core::AppConfig before = config_;
  std::size_t saves = 0;
  {
    std::lock_guard lock(saved_mutex_);
    saves = saved_.size();
  }
  // Set just around the edit, so that no other save is refused, and cleared right after it so that
  // later ones work again.
  save_fault_ = "Read-only file system";
  c.change(ui);
  save_fault_ = nullptr;
  // Exactly one warning with the title of the setting in question; a repeated one would fail too.
  EXPECT_EQ(prompts_->warnings, std::vector<std::string>{c.warning});
  c.kept(before, config_, ui);
  std::lock_guard lock(saved_mutex_);
  // A refused write must leave no record behind, so the number of saves is unchanged.
  EXPECT_EQ(saved_.size(), saves);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SettingSaveFaultTest,
    ::testing::Values(SettingFaultCase{"AppIcon",
                                       [](const settings::SettingsView::Controls& ui) {
                                         ui.app_icon->setCurrentIndex(ui.app_icon->findData(QStringLiteral("night")));
                                       },
                                       "Couldn't Save That Setting",
                                       [](const core::AppConfig& before, const core::AppConfig& now,
                                          const settings::SettingsView::Controls& ui) {
                                         EXPECT_EQ(now.app_icon, before.app_icon);
                                         // The combo box had already moved to the new icon when
                                         // the save failed, so the page has to put the old one
                                         // back or it would show a setting that is not in force.
                                         EXPECT_EQ(ui.app_icon->currentData().toString().toStdString(),
                                                   before.app_icon);
                                       }},
                      SettingFaultCase{"ServiceUrl",
                                       [](const settings::SettingsView::Controls& ui) {
                                         ui.service_url->setText(QStringLiteral("https://other.example.test"));
                                         // setText does not emit editingFinished, which Qt sends
                                         // when the person presses Return or leaves the field, so
                                         // it is emitted by hand.
                                         Q_EMIT ui.service_url->editingFinished();
                                       },
                                       "Couldn't Change Service",
                                       [](const core::AppConfig& before, const core::AppConfig& now,
                                          const settings::SettingsView::Controls& ui) {
                                         EXPECT_EQ(now.server_url, before.server_url);
                                         EXPECT_EQ(ui.service_url->text().toStdString(), before.server_url);
                                       }}),
    [](const ::testing::TestParamInfo<SettingFaultCase>& info) { return std::string(info.param.name); });

struct LaterSaveCase {
  const char* name;
  // Changes the window's record and saves it, on the GUI thread.
  std::function<void(MainWindow&, core::AppConfig&)> save;
  // Tells whether a saved record contains this case's change, so the test body need not know which
  // field it was.
  std::function<bool(const core::AppConfig&)> carries;
  friend void PrintTo(const LaterSaveCase& c, std::ostream* out) { *out << c.name; }
};

class LateCopyTest : public WindowCustodyStatusTest, public ::testing::WithParamInterface<LaterSaveCase> {};

// A copy saved late on another thread, as the erasure's thread saves its
// marker, never overwrites a record saved after the copy was taken, by the
// window or its Settings page; one taken later than the last save still
// lands.
TEST_P(LateCopyTest, ALateCopyNeverOverwritesALaterSave) {
  const LaterSaveCase& c = GetParam();
  MainWindow& window = build_signed_in();
  // Returns a copy taken under the lock, so it can be examined while other saves go on. With
  // nothing saved yet it gives a default record.
  const auto last_saved = [this] {
    std::lock_guard lock(saved_mutex_);
    return saved_.empty() ? core::AppConfig() : saved_.back();
  };
  // Takes the copy now and writes it when called. It is made before the change below, so it holds
  // the older record and is out of date by the time it runs.
  const std::function<void()> early = window.save_config_later();
  c.save(window, config_);
  EXPECT_TRUE(c.carries(last_saved())) << "saved through the window's save as it was made";
  // Joined at once, so the attempt to save has ended before the result is looked at.
  std::thread(early).join();
  // The order in which copies were taken decides, not the order in which they are written: the
  // early copy, older than the save just made, must be dropped.
  EXPECT_TRUE(c.carries(last_saved()));

  config_.theme = "dark";
  // The argument is evaluated on this thread, so the copy is taken here and only the write runs on
  // the other. It is newer than the last save and must therefore land, which shows that late saves
  // are not simply all refused.
  std::thread(window.save_config_later()).join();
  EXPECT_EQ(last_saved().theme, "dark");
  EXPECT_TRUE(c.carries(last_saved()));
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LateCopyTest,
    ::testing::Values(LaterSaveCase{"TheWindows",
                                    [](MainWindow& window, core::AppConfig& config) {
                                      // Changes the record directly and saves through the window;
                                      // the other case reaches the same save through a control of
                                      // the Settings page.
                                      config.auth_email = "later@example.com";
                                      window.save_config();
                                    },
                                    [](const core::AppConfig& record) {
                                      return record.auth_email == std::optional<std::string>("later@example.com");
                                    }},
                      LaterSaveCase{"TheSettingsPages",
                                    [](MainWindow& window, core::AppConfig&) {
                                      QComboBox* icons = window.settings_view()->controls().app_icon;
                                      icons->setCurrentIndex(icons->findData(QStringLiteral("night")));
                                    },
                                    [](const core::AppConfig& record) { return record.app_icon == "night"; }}),
    [](const ::testing::TestParamInfo<LaterSaveCase>& info) { return std::string(info.param.name); });

TEST_F(WindowCustodyStatusTest, AFailedErasureLeavesTheGateClosedAndTheNextAttemptRetries) {
  MainWindow& window = build_signed_in();
  const std::string account = AccountStore::kSeededId;
  // Deletes of this account's acknowledgement entry fail until heal() is called, so the real
  // erasure runs here and not a replaced one.
  custody_vault_->fail_deletes_of("protection.backup_ack.v1." + account,
                                  std::make_exception_ptr(security::KeyVaultUnavailable(1)));
  window.sign_out();
  ASSERT_TRUE(process_until([&] {
    const BackupAckErasure::Job* job = part().backup_ack_erasure().job(account);
    return job && job->done.load();
  }));
  // `done` is set on the erasure's thread; its report still has to reach this one through the
  // event loop.
  QTest::qWait(20);
  // Done and successful are separate: the job has ended, but the entry is still in the vault, so
  // the marker and the owner below must both stay.
  EXPECT_FALSE(part().backup_ack_erasure().job(account)->success.load());
  EXPECT_TRUE(config_.cache_cleanup_pending);
  EXPECT_EQ(config_.cache_owner_id, account);
  window.refresh_access_gate(false);
  EXPECT_TRUE(window.content_blocked());
  EXPECT_EQ(window.current_page(), MainWindow::kPageAccess);

  EXPECT_EQ(window.access_page()->access_title->text(), "Finish Secure Local Cleanup");

  // A later launch finds the clean-up pending; its page's remedy runs the
  // sign-out again, and now the vault works.
  window_.reset();
  // Healed between the two windows, so the second one finds the pending marker in the config and a
  // vault that works.
  custody_vault_->heal();
  MainWindow& later = build_window();
  EXPECT_TRUE(later.content_blocked());
  ASSERT_EQ(later.current_page(), MainWindow::kPageAccess);
  EXPECT_EQ(later.access_page()->access_title->text(), "Finish Secure Local Cleanup");
  // The page's own button is the way out for a person, so the retry is started through it and not
  // by calling sign_out.
  later.access_page()->access_action->click();
  ASSERT_TRUE(process_until([&] { return !config_.cache_cleanup_pending; }));
  EXPECT_TRUE(part().backup_ack_erasure().job(account)->success.load());
  EXPECT_EQ(config_.cache_owner_id, std::nullopt) << "the sign-out's clean-up finished and released the owner";
  later.refresh_access_gate(false);
  EXPECT_FALSE(later.content_blocked());
}

// A reveal token is good once, for its own screen, account, generation and
// exposure.
struct TokenCase {
  const char* name;
  // Applied after the token was issued. It alters the screen's side and never the token, so each
  // case is one thing that changed between the owner's approval and the reveal.
  std::function<void(RevealContext&, RevealTarget&)> change;
  // Presents the token once successfully before the attempt that is judged.
  bool reuse = false;
  bool accepted;
  friend void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }
};

class RevealTokensTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RevealTokensTest, OnlyTheStoredTokenForTheSameOwnerAndExposureIsAccepted) {
  RevealTokens tokens;
  // Filled to match the token issued below: account "a", generation 3, exposure 7, with the
  // account's screen open. Left unchanged it is accepted, so a refusal comes from the case's
  // change.
  RevealContext context;
  context.account = "a";
  context.screen_account = "a";
  context.generation = 3;
  context.exposure = 7;
  context.screen_open = true;
  RevealTarget target = RevealTarget::SETTINGS;
  const auto token = tokens.issue(RevealToken{"a", 3, 7, true, RevealTarget::SETTINGS, false});
  if (GetParam().reuse) {
    ASSERT_TRUE(tokens.consume(token, target, context));
  }
  GetParam().change(context, target);
  EXPECT_EQ(tokens.consume(token, target, context), GetParam().accepted);
  // The store is empty after an attempt whether it was accepted or refused, so a caller can't
  // correct the context and present the same token again.
  EXPECT_FALSE(tokens.holds());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RevealTokensTest,
    ::testing::Values(
        TokenCase{"Fresh", [](RevealContext&, RevealTarget&) {}, false, true},
        TokenCase{"UsedTwice", [](RevealContext&, RevealTarget&) {}, true, false},
        TokenCase{"AfterALock", [](RevealContext& c, RevealTarget&) { ++c.exposure; }, false, false},
        TokenCase{"OnTheOtherScreen", [](RevealContext&, RevealTarget& t) { t = RevealTarget::FIRST_RUN; }, false,
                  false},
        TokenCase{"AfterAnAccountSwitch",
                  [](RevealContext& c, RevealTarget&) {
                    // Both sides move to "b" and agree with each other, so the refusal must come
                    // from comparing them with the token's "a".
                    c.account = "b";
                    c.screen_account = "b";
                  },
                  false, false},
        TokenCase{"AfterTheBoundaryMoved", [](RevealContext& c, RevealTarget&) { ++c.generation; }, false, false},
        TokenCase{"WhileTheScreenIsBusy", [](RevealContext& c, RevealTarget&) { c.screen_busy = true; }, false, false},
        TokenCase{"SignedOut", [](RevealContext& c, RevealTarget&) { c.account.reset(); }, false, false},
        TokenCase{"UnderAHardBlock", [](RevealContext& c, RevealTarget&) { c.hard_block = true; }, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RevealTokensCopyTest, AnEqualCopyIsNotTheToken) {
  RevealTokens tokens;
  RevealContext context;
  context.account = "a";
  context.screen_account = "a";
  context.screen_open = true;
  const auto token = tokens.issue(RevealToken{"a", 0, 0, true, RevealTarget::SETTINGS, false});
  // The copy has the same contents but another address. Tokens are recognised by the object that
  // was issued and not by value, so one put together from known values is not accepted.
  EXPECT_FALSE(tokens.consume(std::make_shared<const RevealToken>(*token), RevealTarget::SETTINGS, context));
}

}  // namespace
}  // namespace elvarin::ui
