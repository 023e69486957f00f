// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// First-run protection through the real window over the fake backend: a
// protected account is held on the protection page until its check admits
// it, sees and saves its words, confirms them and is admitted; the budget's
// verdicts, the rechecks and the retry.
#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "app/custody_words_docx.h"
#include "core/copy/copy.h"
#include "custody/entry_names.h"
#include "custody/recovery_words_file.h"
#include "protection_gate_fixture.h"
#include "security/key_vault_error.h"
#include "storage/store_test_support.h"
#include "support/fake_backend/fault.h"
#include "support/fake_backend/sync_routes.h"
#include "ui/protection/first_run_word_grid.h"
#include "ui/record/record_page.h"
#include "ui/window/shell/sidebar.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui {
namespace {

using sealing::GateState;
using test_support::fake_backend::AccountStore;
using test_support::fake_backend::Fault;
using test_support::fake_backend::Times;

// Hands the words file to the path the test chose.
class ChosenFile final : public WordsFileChooser {
 public:
  std::optional<ChosenWordsFile> choose(QWidget*, const QString&, const std::filesystem::path&,
                                        const QString&) override {
    ++asked;
    return next;
  }
  std::optional<ChosenWordsFile> next;
  int asked = 0;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

QString blocked_copy() { return QString::fromUtf8(core::copy_for("custody.firstrun.record.blocked").data()); }

class WindowFirstRunTest : public ProtectionGateFixture {
 protected:
  ProtectionGateOptions options_with_chooser() {
    ProtectionGateOptions gate_options = clock_.options();
    gate_options.words_chooser = chooser_;
    gate_options.words_folder = temp_.path();
    custody::WordsFileOptions files;
    files.docx_renderer = &renderer_;
    gate_options.words_file_options = files;
    return gate_options;
  }
  // The words as the page holds them; only the page and this test see them.
  std::string words() const { return std::string(gate_->protection_view()->pending()->text()); }

  std::shared_ptr<ChosenFile> chooser_ = std::make_shared<ChosenFile>();
  app::CustodyWordsDocx renderer_;
};

TEST_F(WindowFirstRunTest, AProtectedAccountSeesItsWordsConfirmsThemAndIsAdmitted) {
  MainWindow& window = build_window(options_with_chooser());
  window.show();
  EXPECT_TRUE(host_->protection_gate_open()) << "signed out, nothing is held";
  sign_in(window);
  ASSERT_TRUE(pump_until([&] { return checked(window) && page().presentation_name() == "first_run_explain"; }));

  // Held: the protection page in place of every content page, nothing may change.
  window.show_page(MainWindow::kPageHistory);
  EXPECT_EQ(window.current_page(), gate_->protection_page());
  EXPECT_EQ(window.pending_page(), MainWindow::kPageHistory);
  EXPECT_FALSE(host_->protection_gate_open());
  EXPECT_TRUE(host_->protection_mutations_blocked());
  EXPECT_FALSE(window.record_page()->record_button()->isEnabled());
  EXPECT_EQ(window.record_page()->record_button()->toolTip(), blocked_copy());
  EXPECT_TRUE(page().intro_visible());
  EXPECT_TRUE(backend_.requests_to("POST", "/v1/keys/user").empty()) << "no key before the person asks";

  click("protect");
  ASSERT_TRUE(pump_until([&] { return !page().busy() && page().pending() != nullptr; }));
  EXPECT_EQ(window.current_page(), gate_->protection_page());
  std::istringstream split(words());
  const std::vector<std::string> parts{std::istream_iterator<std::string>(split), {}};
  ASSERT_EQ(parts.size(), 12u);
  // One cell shows one word, and only while it is turned over.
  page().cell(5)->click();
  EXPECT_EQ(page().cell(5)->word_label()->shown_text().toStdString(), parts[4]);
  EXPECT_EQ(page().cell(5)->word_label()->accessible_text().toStdString(), parts[4]);
  EXPECT_FALSE(page().cell(6)->word_label()->revealed());
  page().cell(5)->click();
  EXPECT_EQ(page().cell(5)->word_label()->accessible_text(), QStringLiteral("5"));

  // The words leave the screen while Elvarin is in the background.
  host_->application_state_changed(Qt::ApplicationInactive);
  EXPECT_TRUE(page().covered());
  EXPECT_FALSE(page().word_panel()->isVisible());
  host_->application_state_changed(Qt::ApplicationActive);
  EXPECT_FALSE(page().covered());
  EXPECT_TRUE(page().word_panel()->isVisible());

  // Saved as text and as a Word document, each read back whole.
  for (const auto& [name, filter, render] :
       std::vector<std::tuple<std::string, std::string_view, std::function<security::SecureBytes()>>>{
           {"words.txt", kWordsTextFilter, [&] { return custody::render_words_text(words()); }},
           {"words.docx", kWordsWordFilter, [&] { return custody::render_words_docx(words(), renderer_); }}}) {
    chooser_->next = ChosenWordsFile{temp_.path() / name, std::string(filter)};
    page().save_button()->click();
    ASSERT_TRUE(std::filesystem::exists(temp_.path() / name)) << name;
    EXPECT_EQ(read_file(temp_.path() / name), render().text()) << name;
    EXPECT_EQ(page().save_status_label()->text().toStdString(), save_file_status(SaveKind::SAVED)) << name;
  }

  page().confirm_box()->setChecked(true);
  page().confirm_button()->click();
  EXPECT_EQ(page().pending(), nullptr) << "the words leave the page before the job runs";
  ASSERT_TRUE(pump_until([&] { return host_->protection_gate_open() && !page().busy(); }));
  EXPECT_FALSE(host_->protection_mutations_blocked());
  EXPECT_EQ(gate_->model()->gate(), GateState::PROCEED);
  EXPECT_TRUE(window.record_page()->record_button()->isEnabled());
  EXPECT_TRUE(window.sidebar()->isEnabled());
  EXPECT_EQ(backend_.requests_to("POST", "/v1/keys/user").size(), 1u);
  EXPECT_EQ(backend_.requests_to("POST", "/v1/me/start-sealing").size(), 1u);
  EXPECT_EQ(backend_.requests_to("POST", "/v1/me/sealed-v2-ready").size(), 1u);
  window.show_page(MainWindow::kPageHistory);
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
}

// The modes a check can find: none of them opens before the first run is
// through, and each is held on the page that fits it.
struct HeldCase {
  const char* mode;
  GateState gate;
  const char* presentation;
  friend void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.mode; }
};

class WindowHeldModesTest : public ProtectionGateFixture, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(WindowHeldModesTest, TheAccountIsHeldOnTheProtectionPage) {
  seed_mode(GetParam().mode);
  MainWindow& window = build_window();
  sign_in(window);
  ASSERT_TRUE(pump_until([&] { return checked(window) && gate_->model()->gate() == GetParam().gate; }))
      << sealing::to_token(gate_->model() ? gate_->model()->gate() : GateState::CHECKING);
  pump_until([&] { return !page().busy() && !window.sync().sync_running(); });
  window.show_page(MainWindow::kPageRecord);
  EXPECT_FALSE(host_->protection_gate_open());
  EXPECT_EQ(window.current_page(), gate_->protection_page());
  EXPECT_EQ(page().presentation_name().value_or(""), GetParam().presentation);
  EXPECT_FALSE(window.protection_banner()->isVisible());
  EXPECT_FALSE(window.record_page()->record_button()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowHeldModesTest,
                         ::testing::Values(HeldCase{"plaintext", GateState::PROTECT_FRESH, "first_run_explain"},
                                           HeldCase{"sealed", GateState::RESTORE_FROM_WORDS, "checking"}),
                         [](const auto& info) { return std::string(info.param.mode); });

// A check that cannot classify the account: the budget decides at 5 s. A
// device with the account's meetings, whose check was accepted, opens for
// writing; a new account opens read-only as a failed check.
// When neither this device's saved setup nor its custody can be read, even
// a device with meetings waits for the hard limit at 30 s, and then opens
// only for reading.
struct BudgetCase {
  const char* name;
  bool cached_meetings;
  double at;  // seconds after sign-in
  bool open;
  bool read_only;
  bool nothing_readable = false;  // the saved setup and the custody reads fail
  friend void PrintTo(const BudgetCase& c, std::ostream* out) { *out << c.name; }
};

class WindowProtectionBudgetTest : public ProtectionGateFixture, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(WindowProtectionBudgetTest, TheBudgetGivesItsVerdict) {
  backend_.fail("GET", "/v1/me/content-mode", Fault::problem(500, "internal_error"), Times::kAlways);
  if (GetParam().cached_meetings) {
    // Kept from an earlier session of the same account.
    config_.cache_owner_id = AccountStore::kSeededId;
    config_.cache_owner_email = AccountStore::kSeededEmail;
    store().save(storage::make_meeting("m-1"));
    ASSERT_TRUE(backend_.state().meetings().insert(AccountStore::kSeededId,
                                                   test_support::fake_backend::wire_meeting("m-1", "Kickoff")));
  }
  if (GetParam().nothing_readable) {
    vault_->on_read([](std::string_view name) {
      if (name.starts_with(custody::FIRST_RUN_STATE_PREFIX)) {
        throw security::KeyVaultUnavailable(-1);
      }
    });
    custody_vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  }
  MainWindow& window = build_window();
  sign_in(window);
  if (GetParam().nothing_readable) {
    ASSERT_TRUE(pump_until([&] { return checked(window) && !page().busy(); }));
    drain_events();
    EXPECT_EQ(gate_->deadline()->custody_kind, sealing::WordsCustodyKind::UNREADABLE);
  } else {
    ASSERT_TRUE(pump_until(
        [&] { return checked(window) && gate_->deadline()->custody_kind != sealing::WordsCustodyKind::UNREADABLE; }));
  }
  EXPECT_EQ(gate_->deadline()->readable_cached_meetings, GetParam().cached_meetings);
  EXPECT_FALSE(host_->protection_gate_open()) << "no verdict before the soft limit";
  clock_.advance(GetParam().at);
  pump_until([&] { return !page().busy(); });
  EXPECT_EQ(host_->protection_gate_open(), GetParam().open);
  EXPECT_EQ(host_->protection_mutations_blocked(), !GetParam().open || GetParam().read_only);
  EXPECT_EQ(window.record_page()->record_button()->isEnabled(), GetParam().open && !GetParam().read_only);
}

INSTANTIATE_TEST_SUITE_P(Budgets, WindowProtectionBudgetTest,
                         ::testing::Values(BudgetCase{"NewAccountClosedBeforeFive", false, 4.75, false, false},
                                           BudgetCase{"NewAccountFailsAtFiveSeconds", false, 5.0, true, true},
                                           BudgetCase{"CachedMeetingsClosedBeforeFive", true, 4.75, false, false},
                                           BudgetCase{"CachedMeetingsWritableAtFive", true, 5.0, true, false},
                                           BudgetCase{"NothingReadableClosedBeforeThirty", true, 29.75, false, false,
                                                      true},
                                           BudgetCase{"NothingReadableReadOnlyAtThirty", true, 30.0, true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class WindowProtectionRecheckTest : public ProtectionGateFixture {};

// A failed check is shown once, offers a retry, and is checked again at
// most three times, a second apart.
TEST_F(WindowProtectionRecheckTest, AFailedCheckRechecksThreeTimesThenRetryStartsOver) {
  backend_.fail("GET", "/v1/me/content-mode", Fault::problem(500, "internal_error"), Times::kAlways);
  MainWindow& window = build_window();
  window.show();
  sign_in(window);
  ASSERT_TRUE(pump_until([&] { return checked(window); }));
  clock_.advance(5.0);
  ASSERT_TRUE(pump_until([&] { return host_->protection_gate_open() && !page().busy(); }));
  EXPECT_EQ(window.current_page(), gate_->protection_page());
  EXPECT_EQ(page().title_label()->text(), QStringLiteral("We couldn't check your account's protection"));
  EXPECT_TRUE(window.protection_banner()->isVisible());
  EXPECT_EQ(window.protection_banner()->text(), QStringLiteral("Check your connection, then try again.\nTry again"));

  for (int second = 0; second < 10; ++second) {
    clock_.advance(1.0);
    pump_until([&] { return !page().busy() && !page().has_running_threads(); });
  }
  EXPECT_EQ(gate_->rechecks_dispatched(), 3);
  // Later presentations only repaint: the person may leave the page.
  window.show_page(MainWindow::kPageHistory);
  clock_.advance(30.0);
  pump_until([&] { return !page().busy(); });
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);

  const std::uint64_t before = window.protection_generation();
  const std::shared_ptr<sealing::ProtectionDeadline> old_deadline = gate_->deadline();
  window.protection_banner()->click();
  EXPECT_EQ(window.protection_generation(), before + 1);
  EXPECT_NE(gate_->deadline(), old_deadline);
  ASSERT_TRUE(pump_until([&] { return !page().busy(); }));
  EXPECT_EQ(gate_->rechecks_dispatched(), 0) << "a new attempt has its own rechecks";
}

// A window closed while the words were on screen: the record says where
// the first run was, and the next start never makes new words for an
// account that has some.
TEST_F(WindowFirstRunTest, AStartAfterTheWordsWereShownResumesWithoutNewWords) {
  {
    MainWindow& window = build_window();
    window.show();
    sign_in(window);
    ASSERT_TRUE(pump_until([&] { return checked(window) && page().presentation_name() == "first_run_explain"; }));
    click("protect");
    ASSERT_TRUE(pump_until([&] { return !page().busy() && page().pending() != nullptr; }));
  }
  window_.reset();
  clock_.forget();
  MainWindow& again = build_window();
  again.show();
  if (!again.authenticated()) sign_in(again);
  ASSERT_TRUE(pump_until([&] { return checked(again) && gate_->model()->words_intent() && !page().busy(); }));
  pump_until([&] { return !page().busy() && !again.sync().sync_running(); });
  EXPECT_EQ(page().pending(), nullptr);
  EXPECT_EQ(page().title_label()->text().toStdString(), HIDDEN_TITLE);
  ASSERT_NE(page().action("reveal"), nullptr);
  EXPECT_TRUE(page().action("reveal")->isVisible());
  EXPECT_FALSE(host_->protection_gate_open());
  EXPECT_TRUE(backend_.requests_to("POST", "/v1/keys/user").empty());
}

// The protection page's Sign out is the access gate's: the session ends
// and the attempt, its model and its page go with the account.
TEST_F(WindowFirstRunTest, SigningOutFromTheProtectionPageEndsTheAttempt) {
  MainWindow& window = build_window();
  window.show();
  sign_in(window);
  ASSERT_TRUE(pump_until([&] { return checked(window) && page().presentation_name() == "first_run_explain"; }));
  const std::uint64_t before = window.protection_generation();
  ASSERT_TRUE(page().sign_out_button()->isVisible());
  page().sign_out_button()->click();
  ASSERT_TRUE(pump_until([&] { return !window.authenticated() && gate_->model() == nullptr; }));
  EXPECT_GT(window.protection_generation(), before);
  EXPECT_EQ(gate_->deadline(), nullptr);
  EXPECT_FALSE(page().presentation_name().has_value() && page().presentation_name() == "first_run_explain");
  EXPECT_TRUE(host_->protection_gate_open()) << "signed out, nothing is held";
}

class WindowSealingRefusalTest : public ProtectionGateFixture {
 protected:
  QString required_banner(const char* action) {
    return QString::fromUtf8(core::copy_for("custody.firstrun.required.banner").data()) + QLatin1Char('\n') +
           QString::fromUtf8(action);
  }
  int notices(MainWindow& window) {
    int count = 0;
    for (QDialog* dialog : window.findChildren<QDialog*>()) {
      if (dialog->windowTitle() == QStringLiteral("Account protection")) ++count;
    }
    return count;
  }
};

// The zero-access account's mode record requires protection: reading stays
// open, nothing may change, and the notice offers to protect now.
TEST_F(WindowSealingRefusalTest, ARecordThatRequiresSealingLeavesTheAccountReadable) {
  MainWindow& window = build_window();
  window.show();
  sign_in(window, AccountStore::kZeroAccessEmail, AccountStore::kZeroAccessPassword);
  ASSERT_TRUE(pump_until([&] {
    return host_->sealing_refusal_latched() && gate_->sealing_notice() && gate_->sealing_notice()->isVisible();
  }));
  EXPECT_TRUE(host_->protection_gate_open());
  EXPECT_TRUE(host_->protection_mutations_blocked());
  EXPECT_FALSE(window.record_page()->record_button()->isEnabled());
  EXPECT_FALSE(gate_->sealing_notice()->isModal());
  EXPECT_EQ(gate_->sealing_notice_view()->action("protect")->text(), QStringLiteral("Protect now"));
  EXPECT_TRUE(window.protection_banner()->isVisible());
  EXPECT_EQ(window.protection_banner()->text(), required_banner("Protect now"));
  EXPECT_TRUE(gate_->reads_admitted());
  EXPECT_EQ(notices(window), 1);

  // Protect now starts a new attempt that carries the requirement and goes
  // on to the words once its first check is in.
  const std::uint64_t before = window.protection_generation();
  gate_->sealing_notice_view()->action("protect")->click();
  EXPECT_FALSE(gate_->sealing_notice()->isVisible());
  EXPECT_EQ(window.protection_generation(), before + 1);
  EXPECT_TRUE(host_->sealing_refusal_latched()) << "the requirement moves to the new attempt";
  ASSERT_TRUE(pump_until([&] { return page().pending() != nullptr && !page().busy(); }));
  EXPECT_EQ(window.current_page(), gate_->protection_page());
}

// Refusals as the client reports them, in order.
struct RefusalCase {
  const char* name;
  std::vector<std::optional<std::string>> reasons;
  sealing::ProtectionRequirement expected;
  const char* banner_action;
  const char* offered;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class WindowSealingRefusalCaseTest : public WindowSealingRefusalTest,
                                     public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WindowSealingRefusalCaseTest, TheRequirementIsLatchedAndPresentedOnce) {
  MainWindow& window = build_window();
  window.show();
  sign_in(window);
  ASSERT_TRUE(pump_until([&] { return checked(window); }));
  const std::shared_ptr<api::ElvarinClient> client = window.ensure_client();
  ASSERT_NE(client, nullptr);
  // Another account's refusal is stale and changes nothing.
  client->on_sealing_refusal()(std::string("0190b5a8-7b1e-7c3d-9f00-0000000000ff"), std::nullopt);
  drain_events();
  EXPECT_FALSE(host_->sealing_refusal_latched());
  for (const std::optional<std::string>& reason : GetParam().reasons) {
    client->on_sealing_refusal()(std::string(AccountStore::kSeededId), reason);
    ASSERT_TRUE(pump_until([&] { return host_->sealing_refusal_latched(); }));
    drain_events();
  }
  EXPECT_EQ(gate_->sealing_requirement(), GetParam().expected);
  EXPECT_EQ(window.protection_banner()->text(), required_banner(GetParam().banner_action));
  ASSERT_NE(gate_->sealing_notice(), nullptr);
  EXPECT_TRUE(gate_->sealing_notice()->isVisible());
  EXPECT_EQ(notices(window), 1);
  EXPECT_TRUE(gate_->sealing_notice_view()->action(GetParam().offered)->isVisible());
  EXPECT_TRUE(host_->protection_gate_open());
  EXPECT_TRUE(host_->protection_mutations_blocked());
}

INSTANTIATE_TEST_SUITE_P(Refusals, WindowSealingRefusalCaseTest,
                         ::testing::Values(RefusalCase{"ProtectionRequired",
                                                       {std::nullopt},
                                                       sealing::ProtectionRequirement::PROTECTION_REQUIRED,
                                                       "Protect now",
                                                       "protect"},
                                           RefusalCase{"UpdateRequired",
                                                       {"update_required"},
                                                       sealing::ProtectionRequirement::UPDATE_REQUIRED,
                                                       "Update",
                                                       "update"},
                                           RefusalCase{"UpdateNeverWeakens",
                                                       {"update_required", std::nullopt},
                                                       sealing::ProtectionRequirement::UPDATE_REQUIRED,
                                                       "Update",
                                                       "update"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Under an update requirement only Update and Continue reading act; a
// record that shows sealing has begun drops the requirement.
TEST_F(WindowSealingRefusalTest, ContinueReadingShowsHistoryAndSealingBegunClearsTheRequirement) {
  MainWindow& window = build_window();
  window.show();
  sign_in(window);
  ASSERT_TRUE(pump_until([&] { return checked(window); }));
  const std::shared_ptr<api::ElvarinClient> client = window.ensure_client();
  client->on_sealing_refusal()(std::string(AccountStore::kSeededId), std::string("update_required"));
  ASSERT_TRUE(pump_until([&] { return gate_->sealing_notice() && gate_->sealing_notice()->isVisible(); }));
  FirstRunProtectionView& notice = *gate_->sealing_notice_view();
  notice.action("continue_reading")->click();
  EXPECT_FALSE(gate_->sealing_notice()->isVisible());
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
  EXPECT_TRUE(window.protection_banner()->isVisible());
  EXPECT_FALSE(gate_->dispatch_protection("refresh")) << "every other action presents the requirement again";
  EXPECT_TRUE(gate_->sealing_notice()->isVisible());

  core::json::Value record = core::json::Value::object();
  record["account_id"] = AccountStore::kSeededId;
  record["content_mode"] = "sealing";
  client->content_mode_observer()(record);
  ASSERT_TRUE(pump_until([&] { return !host_->sealing_refusal_latched(); }));
  EXPECT_FALSE(gate_->sealing_notice()->isVisible());
}

}  // namespace
}  // namespace elvarin::ui
