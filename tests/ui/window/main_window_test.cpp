// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "api/session/keyring_token_store.h"
#include "core/config/account_transitions.h"
#include "pipeline/meeting_candidate.h"
#include "sealing_vocabulary/transport_authority.h"
#include "security/in_memory_vault.h"
#include "security/key_vault_error.h"
#include "security/policy_persistence_marker.h"
#include "storage/store_test_support.h"
#include "ui/dialogs/share_export_dialog.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/note_style/create_note_style_view.h"
#include "ui/record/record_page.h"
#include "ui/settings/settings_view.h"
#include "ui/window/protection/access_page.h"
#include "ui/window/shell/message_title.h"
#include "ui/window/shell/sensitive_dialogs.h"
#include "ui/window/shell/sidebar.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

using std::chrono::milliseconds;

// Names are read through accessibleName, not text, because collapsing the sidebar empties the
// button text and leaves the accessible name in place. The list keeps the order of nav_buttons, so
// comparing it with a literal list also pins the order of the entries.
QStringList entry_names(const Sidebar& sidebar) {
  QStringList names;
  for (const IconButton* button : sidebar.nav_buttons) names << button->accessibleName();
  return names;
}

// Returns the first checked entry in nav_buttons order, or an empty string when none is checked.
// The walk stops there, so a second checked entry would not show up in the result.
QString checked_entry(const Sidebar& sidebar) {
  for (const IconButton* button : sidebar.nav_buttons) {
    if (button->isChecked()) return button->accessibleName();
  }
  return {};
}

using MainWindowTest = WindowFixture;

TEST_F(MainWindowTest, OpensOnTheRecordPageWithTheSidebarAndEveryPageSlot) {
  MainWindow& window = build();
  EXPECT_EQ(window.windowTitle(), "Elvarin");
  EXPECT_EQ(window.size(), QSize(1240, 780));
  EXPECT_EQ(window.minimumSize(), QSize(960, 620));

  // Six slots exist from the start even though later pages are not built yet, so the kPage indexes
  // are valid at once. This is an ASSERT because the slot lookups below depend on it.
  ASSERT_EQ(window.stack()->count(), 6);
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  EXPECT_EQ(window.stack()->widget(MainWindow::kPageAccess), window.access_page());
  EXPECT_EQ(window.stack()->widget(MainWindow::kPageRecord), static_cast<QWidget*>(window.record_page()));
  // Asking for a later page builds it into its own slot.
  QWidget* history = window.history_view();
  QWidget* note_style = window.note_style_view();
  EXPECT_EQ(window.stack()->widget(MainWindow::kPageHistory), history);
  EXPECT_EQ(window.stack()->widget(MainWindow::kPageNoteStyle), note_style);

  // The position of each name here is the index the other tests use: nav_buttons[1] is All
  // Meetings and nav_buttons[3] is Settings. Reordering the sidebar means updating those tests
  // too.
  EXPECT_EQ(entry_names(*window.sidebar()),
            (QStringList{"Take Notes", "All Meetings", "Create Note Style", "Settings"}));
  EXPECT_EQ(checked_entry(*window.sidebar()), "Take Notes");
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");
  EXPECT_EQ(window.access_page()->access_title->text(), "Elvarin Is Locked");
  EXPECT_EQ(window.access_page()->access_action->text(), "Unlock with Windows Hello");
  EXPECT_EQ(window.access_page()->access_sign_out->text(), "Sign Out and Erase Local Cache");
  // isHidden reads the banner's own hidden flag. isVisible would be false here whatever the
  // banner's state, because the window has not been shown.
  EXPECT_TRUE(window.protection_banner()->isHidden());
  EXPECT_TRUE(window.pending_pairing_banner()->isHidden());
}

TEST_F(MainWindowTest, LaterPagesAreBuiltOnTheirFirstShowInTheirOwnSlot) {
  // Pairs a stack index with the accessible name its slot must carry and with the accessor that
  // returns the page. The accessor builds the page when it is missing, so calling it too early
  // would spoil the check that nothing is built.
  struct LaterPage {
    int index;
    const char* name;
    std::function<QWidget*(MainWindow&)> view;
  };
  const LaterPage pages[] = {
      {MainWindow::kPageHistory, "All Meetings", [](MainWindow& w) -> QWidget* { return w.history_view(); }},
      {MainWindow::kPageSettings, "Settings", [](MainWindow& w) -> QWidget* { return w.settings_view(); }},
      {MainWindow::kPageNoteStyle, "Create Note Style", [](MainWindow& w) -> QWidget* { return w.note_style_view(); }},
      {MainWindow::kPageMeeting, "Meeting", [](MainWindow& w) -> QWidget* { return w.meeting_page(); }},
  };
  MainWindow& window = build();
  // Goes through every page before the first one is shown, so a page built as a side effect of
  // constructing the window is caught. The slot already carries the page's accessible name while
  // it is still unbuilt.
  for (const LaterPage& page : pages) {
    SCOPED_TRACE(page.name);
    EXPECT_FALSE(window.page_built(page.index));
    EXPECT_EQ(window.stack()->widget(page.index)->accessibleName(), page.name);
  }
  for (const LaterPage& page : pages) {
    SCOPED_TRACE(page.name);
    window.show_page(page.index);
    EXPECT_TRUE(window.page_built(page.index));
    EXPECT_EQ(window.current_page(), page.index);
    QWidget* shown = window.stack()->currentWidget();
    // The accessor is called after show_page and after page_built was checked, so it is show_page
    // that has to build the page. Equal pointers mean the accessor returns the widget on display
    // and does not make a second one.
    EXPECT_EQ(shown, page.view(window));
    // The count stays at six because the built page takes over its slot. Appending it would shift
    // or duplicate indexes that the kPage constants rely on.
    EXPECT_EQ(window.stack()->count(), 6);
    // A second show keeps the page it built.
    window.show_page(MainWindow::kPageRecord);
    window.show_page(page.index);
    EXPECT_EQ(window.stack()->currentWidget(), shown);
  }
}

TEST_F(MainWindowTest, AHistoryBuiltWhileContentIsHiddenKeepsItHidden) {
  // Set before build(), so the window is constructed with its content already blocked. The history
  // page is then created under that block, and has to pick up the state at creation, since no
  // later change will tell it.
  config_.cache_cleanup_pending = true;
  MainWindow& window = build();
  ASSERT_TRUE(window.content_blocked());
  ASSERT_FALSE(window.page_built(MainWindow::kPageHistory));
  // This first call is what builds the page. The two checks after it cover both halves of the
  // rule: access is denied, and no load has been started in the background.
  ASSERT_NE(window.history_view(), nullptr);
  EXPECT_FALSE(window.history_view()->access_allowed());
  EXPECT_FALSE(window.history_view()->history_load_in_flight());
}

TEST_F(MainWindowTest, EveryNavigationArrivalReachesThePageAndChecksItsEntry) {
  // Stands in for the history page and counts the WindowPage callbacks, so the test can tell a
  // repeated arrival from a single one, which current_page alone cannot show.
  struct CountingPage final : QWidget, WindowPage {
    void page_arrived() override { ++arrivals; }
    void page_left() override { ++departures; }
    int arrivals = 0;
    int departures = 0;
  };
  CountingPage* history = nullptr;
  MainWindowOptions window_options = options();
  // The factory stores the new page in the local pointer as well as returning it. A page supplied
  // this way is made during build(), which the ASSERT below relies on, unlike the default history
  // page that waits until it is first asked for.
  window_options.pages.history = [&history](MainWindow&) { return history = new CountingPage(); };
  MainWindow& window = build(std::move(window_options));
  ASSERT_NE(history, nullptr);

  // The click is arrival 1. The show_page that follows asks for the page already on display and
  // still counts, giving arrival 2, with no departure in between.
  window.sidebar()->nav_buttons[1]->click();
  window.show_page(MainWindow::kPageHistory);
  EXPECT_EQ(history->arrivals, 2);
  EXPECT_EQ(checked_entry(*window.sidebar()), "All Meetings");
  // A screen reader toggles a checkable entry instead of clicking it.
  window.sidebar()->nav_buttons[3]->toggle();
  EXPECT_EQ(window.current_page(), MainWindow::kPageSettings);
  window.sidebar()->nav_buttons[1]->toggle();
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
  EXPECT_EQ(history->arrivals, 3);

  // Departure 2. The first came from toggling to Settings above. The meeting page has no sidebar
  // entry of its own, so All Meetings stays checked while it is open.
  window.show_page(MainWindow::kPageMeeting);
  EXPECT_EQ(history->departures, 2);
  EXPECT_EQ(checked_entry(*window.sidebar()), "All Meetings");
  // The checked entry clicked again goes back to its own page, once; so
  // does assistive technology's toggle of it, and it stays checked.
  window.sidebar()->nav_buttons[1]->click();
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
  EXPECT_EQ(history->arrivals, 4);
  window.show_page(MainWindow::kPageMeeting);
  // The entry is already checked at this point, so navigation cannot hang on a change from
  // unchecked to checked. The toggle has to lead back to the history page as the click did, which
  // makes arrival 5.
  window.sidebar()->nav_buttons[1]->toggle();
  EXPECT_EQ(window.current_page(), MainWindow::kPageHistory);
  EXPECT_EQ(history->arrivals, 5);
  EXPECT_EQ(checked_entry(*window.sidebar()), "All Meetings");
  window.show_page(MainWindow::kPageMeeting);
  window.show_page(MainWindow::kPageNoteStyle);
  EXPECT_EQ(checked_entry(*window.sidebar()), "Create Note Style");
  // The access page changes no entry.
  window.show_page(MainWindow::kPageAccess);
  EXPECT_EQ(checked_entry(*window.sidebar()), "Create Note Style");
}

// Lets a test drive the window's gates through plain fields. The test keeps its own shared_ptr to
// the object, so it can change the answers after the window has been built and see the next
// show_page follow them.
class ScriptedGates final : public OpenProtectionGates {
 public:
  bool protection_gate_open() override { return gate_open; }
  // True for one page at a time, and only while restoring is set. Both conditions matter: with
  // restoring false, the restore page is treated like any other request.
  bool restoring_request(int page) override { return page == restore_page && restoring; }
  // Adds the page on the first call and returns the same index afterwards, so repeated redirects
  // do not pile up widgets. The stacked widget takes ownership of the page.
  int ensure_protection_page(MainWindow& window) override {
    if (protection_page < 0) protection_page = window.stack()->addWidget(new QWidget());
    return protection_page;
  }
  int custody_restore_page() const override { return restore_page; }

  bool gate_open = true;
  bool restoring = false;
  // Stays at -1 until the window asks for the protection page, so a value of 0 or more later
  // proves that the window went through the gate.
  int protection_page = -1;
  int restore_page = -1;
};

TEST_F(MainWindowTest, GatesRedirectNavigationAndRememberTheDisplacedPage) {
  auto gates = std::make_shared<ScriptedGates>();
  MainWindowOptions window_options = options();
  window_options.gates = gates;
  MainWindow& window = build(std::move(window_options));

  // A boundary that only waits for its baseline blocks content, but not hard.
  config_.sync_baseline_pending = true;
  // The flag in the config is set first and the window told second, so that the window works out
  // the new block from the updated config.
  window.set_cache_boundary_pending(true);
  window.sidebar()->nav_buttons[1]->click();
  EXPECT_EQ(window.current_page(), MainWindow::kPageAccess);
  // The click asked for the history page and landed on the access page. The page that was asked
  // for is kept as the pending one, so it is not lost while the block lasts.
  EXPECT_EQ(window.pending_page(), MainWindow::kPageHistory);
  for (const IconButton* button : window.sidebar()->nav_buttons) EXPECT_FALSE(button->isEnabled());
  // Asking for the access page itself displaces nothing.
  window.show_page(MainWindow::kPageAccess);
  EXPECT_EQ(window.pending_page(), MainWindow::kPageHistory);

  // A words restore gets through a block unless access is hard-blocked.
  gates->restore_page = window.stack()->addWidget(new QWidget());
  gates->restoring = true;
  window.show_page(gates->restore_page);
  EXPECT_EQ(window.current_page(), gates->restore_page);
  // The restore page has no entry of its own and is shown under Settings. That check mark is still
  // there further down, when the closed protection gate is tested.
  EXPECT_EQ(checked_entry(*window.sidebar()), "Settings");
  // Same page and same restoring flag as a moment ago, with one more config flag set. That flag
  // turns the block into a hard one, so the request now ends on the access page.
  config_.authentication_transition_pending = true;
  window.show_page(gates->restore_page);
  EXPECT_EQ(window.current_page(), MainWindow::kPageAccess);

  // A closed protection gate sends everything to the protection page, with
  // every entry disabled and none checked anew.
  config_.sync_baseline_pending = false;
  // The boundary's own reasons are cleared before the gate is closed. Otherwise the redirect below
  // could come from the content block and would say nothing about the protection gate.
  config_.authentication_transition_pending = false;
  window.set_cache_boundary_pending(false);
  gates->gate_open = false;
  window.show_page(MainWindow::kPageSettings);
  ASSERT_GE(gates->protection_page, 0);
  EXPECT_EQ(window.current_page(), gates->protection_page);
  EXPECT_EQ(window.pending_page(), MainWindow::kPageSettings);
  for (const IconButton* button : window.sidebar()->nav_buttons) EXPECT_FALSE(button->isEnabled());
  EXPECT_EQ(checked_entry(*window.sidebar()), "Settings");

  gates->gate_open = true;
  // Opening the gate changes nothing by itself in this test. The next show_page asks the gate
  // again, reaches the page it asked for and enables the entries.
  window.show_page(MainWindow::kPageRecord);
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  for (const IconButton* button : window.sidebar()->nav_buttons) EXPECT_TRUE(button->isEnabled());
}

TEST_F(MainWindowTest, CollapsingKeepsFocusOnAnEntryOrGivesItToTheExpandButton) {
  MainWindow& window = build();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  Sidebar& sidebar = *window.sidebar();
  // A widget reports hasFocus only in the active window, so the window is shown, exposed and
  // activated before any focus is set or checked.
  window.activateWindow();

  sidebar.nav_buttons[2]->setFocus();
  // The focused entry survives the collapse as an icon-only button, so focus has no reason to
  // move. Its text is emptied, which leaves the accessible name as the only name a screen reader
  // can use.
  window.toggle_sidebar();
  EXPECT_TRUE(sidebar.collapsed());
  EXPECT_EQ(sidebar.width(), Sidebar::kCollapsedWidth);
  EXPECT_TRUE(sidebar.nav_buttons[2]->hasFocus());
  EXPECT_TRUE(sidebar.nav_buttons[0]->text().isEmpty());
  EXPECT_EQ(sidebar.nav_buttons[0]->accessibleName(), "Take Notes");
  EXPECT_TRUE(sidebar.nav_buttons[0]->property("iconOnly").toBool());
  EXPECT_FALSE(sidebar.expand_navigation->isHidden());
  EXPECT_EQ(sidebar.expand_navigation->toolTip(), "Expand navigation");

  // Expanding is started from the expand button itself while it holds focus. Focus must then land
  // on the collapse button, so a keyboard user can undo the step from where they are.
  sidebar.expand_navigation->setFocus();
  sidebar.expand_navigation->click();
  EXPECT_FALSE(sidebar.collapsed());
  EXPECT_EQ(sidebar.width(), Sidebar::kExpandedWidth);
  EXPECT_EQ(sidebar.nav_buttons[0]->text(), "Take Notes");
  EXPECT_TRUE(sidebar.collapse_navigation->hasFocus());
  EXPECT_EQ(sidebar.collapse_navigation->accessibleName(), "Collapse navigation");
  EXPECT_EQ(sidebar.brand_icon->size(), QSize(24, 24));
}

// Data that no recorded owner explains is marked for cleanup, and saved,
// while the window is built: before any page can show it.
struct UnownedCase {
  // Also becomes the suffix of the generated test name, so it must be unique within the suite and
  // use only letters, digits and underscores.
  const char* name;
  // Runs before the window is built. It takes the base fixture because UnownedDataTest is declared
  // further down and needs this struct as its parameter type; the cases cast back to the derived
  // class.
  std::function<void(WindowFixture&)> arrange;
  bool cleanup;
};

// GoogleTest finds this overload by argument type and prints the case name on failure. Without it
// the struct would be printed as raw bytes.
void PrintTo(const UnownedCase& value, std::ostream* out) { *out << value.name; }

// Makes store, write_file and the config public, because the arrange lambdas live outside the
// class. Their static_cast from WindowFixture is valid as long as the object passed in really is
// an UnownedDataTest, which holds for the one TEST_P below.
class UnownedDataTest : public WindowFixture, public ::testing::WithParamInterface<UnownedCase> {
 public:
  using WindowFixture::store;
  using WindowFixture::write_file;
  core::AppConfig& config() { return config_; }
};

TEST_P(UnownedDataTest, MarksCleanupPendingBeforeAnyPageShows) {
  // The ownership check is part of construction, so the data has to be in place before build().
  // Arranged afterwards, it would not be seen.
  GetParam().arrange(*this);
  MainWindow& window = build();
  EXPECT_EQ(config_.cache_cleanup_pending, GetParam().cleanup);
  if (GetParam().cleanup) {
    // An ASSERT, because front() on an empty vector is undefined. The first save is the one
    // examined: the flag must already be in it, so that a crash right after start-up still leaves
    // the cleanup recorded on disk.
    ASSERT_FALSE(saved_.empty());
    EXPECT_TRUE(saved_.front().cache_cleanup_pending);
    EXPECT_TRUE(window.cache_boundary_pending());
    EXPECT_FALSE(window.snapshot_account_binding().has_value());
  } else {
    // With nothing to clean up, construction must not write the config at all, which is stricter
    // than saving it with the flag off.
    EXPECT_TRUE(saved_.empty());
  }
}

// The cases mark the edges of what counts as data. A note_styles.json holding [] counts although
// the list is empty, while a file of zero bytes does not. owned_data writes the same [] as
// note_styles, but with cache_owner_id set, and needs no cleanup.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnownedDataTest,
    ::testing::Values(
        UnownedCase{"nothing", [](WindowFixture&) {}, false},
        UnownedCase{"meeting_row",
                    [](WindowFixture& f) {
                      static_cast<UnownedDataTest&>(f).store().save(
                          storage::make_meeting("018f0000-0000-7000-8000-000000000001"));
                    },
                    true},
        UnownedCase{"note_styles",
                    [](WindowFixture& f) { static_cast<UnownedDataTest&>(f).write_file("note_styles.json", "[]"); },
                    true},
        UnownedCase{"empty_note_styles",
                    [](WindowFixture& f) { static_cast<UnownedDataTest&>(f).write_file("note_styles.json", ""); },
                    false},
        UnownedCase{
            "vocabulary",
            [](WindowFixture& f) { static_cast<UnownedDataTest&>(f).write_file("custom_vocabulary.json", "{}"); },
            true},
        UnownedCase{"remote_cleanup",
                    [](WindowFixture& f) {
                      static_cast<UnownedDataTest&>(f).write_file("pending-remote-meeting-cleanup.json", "[]");
                    },
                    true},
        UnownedCase{"recovery_entry",
                    [](WindowFixture& f) {
                      auto& test = static_cast<UnownedDataTest&>(f);
                      // An empty directory is enough: its presence under recording-recovery counts
                      // as data without an owner, whatever it holds.
                      std::filesystem::create_directories(std::filesystem::path(test.config().data_dir) /
                                                          "recording-recovery" / "stray");
                    },
                    true},
        UnownedCase{"owned_data",
                    [](WindowFixture& f) {
                      auto& test = static_cast<UnownedDataTest&>(f);
                      test.config().cache_owner_id = "user-1";
                      test.write_file("note_styles.json", "[]");
                    },
                    false}),
    [](const ::testing::TestParamInfo<UnownedCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, AnUnsavableCleanupFlagStillHidesContent) {
  write_file("note_styles.json", "[]");
  MainWindowOptions window_options = options();
  // Throws in place of saving, as a read-only disk would. The flag must still be set in memory and
  // the boundary stay pending, so content is hidden in this run even though the next start cannot
  // read the flag back.
  window_options.save_config = [](const core::AppConfig&) { throw core::OSError("Read-only file system", EROFS); };
  MainWindow& window = build(std::move(window_options));
  EXPECT_TRUE(config_.cache_cleanup_pending);
  EXPECT_TRUE(window.cache_boundary_pending());
}

TEST_F(MainWindowTest, AStoredSessionWithoutAnOwnerKeepsTheBoundaryPending) {
  // Tokens without a cache_owner_id: there is no leftover data to clean up, so the cleanup flag
  // stays off, but the session cannot be tied to a recorded account. The boundary therefore stays
  // pending and no binding is handed out.
  vault_->set_secret("eltoken_pair", R"({"access_token":"a","refresh_token":"r","expires_in":3600})");
  MainWindow& window = build();
  EXPECT_FALSE(config_.cache_cleanup_pending);
  EXPECT_TRUE(window.cache_boundary_pending());
  EXPECT_FALSE(window.snapshot_account_binding().has_value());
}

TEST_F(MainWindowTest, AnUnreadableTokenStoreLeavesAnOwnedCacheToItsFlags) {
  config_.cache_owner_id = "user-1";
  (void)store();
  // The store is created on the line before, so that it is not opened against a vault that already
  // refuses reads. From here on the window cannot tell whether a session exists and has to go by
  // the config's flags and owner.
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultError("vault locked")));
  MainWindow& window = build();
  EXPECT_FALSE(window.cache_boundary_pending());
  const auto binding = window.snapshot_account_binding();
  // An ASSERT, because the lines below dereference the optional. The binding is made from the
  // recorded owner, so it exists even though no token could be read.
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->account_id, "user-1");
  EXPECT_EQ(binding->service_url, "https://api.example.test");
}

// Every vault read on the GUI thread, by entry name, from the moment it is
// made until it is dropped; reads on other threads are left out.
class GuiVaultReads {
 public:
  // The thread that creates this object is taken as the GUI thread, so it must be created there.
  // The hook holds its own shared_ptr to the list, so a read on another thread that is still
  // inside the hook does not depend on this object being alive.
  explicit GuiVaultReads(test_support::FaultVault& vault) : vault_(vault) {
    vault.on_read([names = names_, gui = std::this_thread::get_id()](std::string_view name) {
      if (std::this_thread::get_id() != gui) return;
      std::lock_guard lock(names->mutex);
      names->read.emplace_back(name);
    });
  }
  // Takes the hook off the vault, so later reads are no longer recorded. The vault is held by
  // reference and must outlive this object.
  ~GuiVaultReads() { vault_.on_read(nullptr); }
  // Returns a copy made under the lock, so the caller can go through it or compare sizes while
  // further reads are being recorded.
  std::vector<std::string> names() const {
    std::lock_guard lock(names_->mutex);
    return names_->read;
  }

 private:
  struct Names {
    std::mutex mutex;
    std::vector<std::string> read;
  };
  test_support::FaultVault& vault_;
  std::shared_ptr<Names> names_ = std::make_shared<Names>();
};

struct ConstructionReadCase {
  const char* name;
  std::function<void(core::AppConfig&, test_support::FaultVault&)> arrange;
  // The page expected once the window has settled. It is independent of signed_in: a stored
  // session without an owner counts as signed in and still opens on the access page.
  int first_page;
  bool signed_in;
};

void PrintTo(const ConstructionReadCase& value, std::ostream* out) { *out << value.name; }

constexpr const char* kStoredPair = R"({"access_token":"a","refresh_token":"r","expires_in":3600})";

class ConstructionVaultReadTest : public WindowFixture, public ::testing::WithParamInterface<ConstructionReadCase> {};

// While the window is built and shows its first page, the GUI thread reads
// the stored pair once and the policy marker once (both decide that page),
// and nothing else of the vault; later asks for the client answer from the
// one read.
TEST_P(ConstructionVaultReadTest, TheGuiThreadReadsEachDecidingEntryOnceUntilTheFirstPageSettles) {
  const ConstructionReadCase& c = GetParam();
  c.arrange(config_, *vault_);
  (void)store();
  // Recording starts after the store has been created and the case arranged, so vault reads made
  // by either of them are not charged to the window.
  GuiVaultReads reads(*vault_);
  MainWindow& window = build();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Gives posted events and short timers time to run, so a read that is merely put off until after
  // the first paint is counted too.
  QTest::qWait(100);

  const std::vector<std::string> names = reads.names();
  // Looking up a name that was never read inserts it with a count of 0, so the limits below also
  // hold for cases where an entry is not read at all.
  std::map<std::string, int> counts;
  for (const std::string& name : names) ++counts[name];
  EXPECT_LE(counts[std::string(api::VAULT_NAME)], 1) << ::testing::PrintToString(names);
  EXPECT_LE(counts[std::string(security::PolicyPersistenceMarker::kDefaultEntryName)], 1)
      << ::testing::PrintToString(names);
  // The per-name limits say nothing about other entries. This total closes that gap: one read of
  // the pair plus one of the marker makes 2, and a third read of whatever name fails.
  EXPECT_LE(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(window.current_page(), c.first_page);
  EXPECT_EQ(window.authenticated(), c.signed_in);
  (void)window.ensure_client();
  (void)window.client_for_worker();
  // The size from before the two client calls is compared with a fresh copy of the list. Equal
  // sizes mean that neither call went back to the vault on this thread.
  EXPECT_EQ(reads.names().size(), names.size()) << ::testing::PrintToString(reads.names());
}

// The cases separate the two things that decide the first page. A lost session with a known owner
// still opens on the record page, signed out. A session without an owner, or a policy marker left
// pending, opens on the access page.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConstructionVaultReadTest,
    ::testing::Values(ConstructionReadCase{"NothingStored", [](auto&, auto&) {}, MainWindow::kPageRecord, false},
                      ConstructionReadCase{"TheOwnersSessionWasLost",
                                           [](core::AppConfig& config, auto&) {
                                             config.cache_owner_id = "user-1";
                                             config.auth_email = "ada@example.com";
                                           },
                                           MainWindow::kPageRecord, false},
                      ConstructionReadCase{"TheOwnersStoredSession",
                                           [](core::AppConfig& config, test_support::FaultVault& vault) {
                                             config.cache_owner_id = "user-1";
                                             config.auth_email = "ada@example.com";
                                             vault.set_secret("eltoken_pair", kStoredPair);
                                           },
                                           MainWindow::kPageRecord, true},
                      ConstructionReadCase{
                          "AStoredSessionWithoutAnOwner",
                          [](auto&, test_support::FaultVault& vault) { vault.set_secret("eltoken_pair", kStoredPair); },
                          MainWindow::kPageAccess, true},
                      ConstructionReadCase{"APolicyNotYetSaved",
                                           [](core::AppConfig& config, test_support::FaultVault& vault) {
                                             config.cache_owner_id = "user-1";
                                             vault.set_secret(security::PolicyPersistenceMarker::kDefaultEntryName,
                                                              security::PolicyPersistenceMarker::kPendingValue);
                                           },
                                           MainWindow::kPageAccess, false}),
    [](const ::testing::TestParamInfo<ConstructionReadCase>& info) { return std::string(info.param.name); });

// The read stands only while the session does: a session the coordinator
// ends elsewhere (a worker's terminal refusal) is seen at the next ask, and
// a sign-in after it is read again.
TEST_F(MainWindowTest, TheStoredSessionIsReadAgainOnceTheSessionChanges) {
  config_.cache_owner_id = "user-1";
  config_.auth_email = "ada@example.com";
  vault_->set_secret(api::VAULT_NAME, kStoredPair);
  MainWindow& window = build();
  ASSERT_TRUE(window.authenticated());

  // A second token store over the window's vault plays the part of the other component. The
  // session is ended through its credential state and not through the window, so the window has to
  // notice the change by itself.
  api::KeyringTokenStore tokens(vault_);
  tokens.credential_state()->clear_session(tokens);
  EXPECT_EQ(window.ensure_client(), nullptr);
  EXPECT_FALSE(window.authenticated());

  // The boundary is asked for after the session was cleared, so the new tokens are stored against
  // the current value and not against one from the session that ended.
  tokens.credential_state()->store_tokens(tokens, api::TokenPair{"a2", "r2", std::chrono::seconds(3600)},
                                          tokens.credential_state()->boundary(), std::nullopt, false);
  EXPECT_NE(window.ensure_client(), nullptr);
  EXPECT_TRUE(window.authenticated());
}

TEST_F(MainWindowTest, AReceiptWriterWithoutABindingRefusesAndSavesNothing) {
  MainWindow& window = build();
  ASSERT_FALSE(window.snapshot_account_binding().has_value());
  // Reports a fixed boundary and accepts every value it is given. The credential check therefore
  // cannot be the reason for a refusal, which leaves the missing account binding.
  struct Boundary final : window_logic::CredentialBoundarySource {
    std::uint64_t credential_boundary() const override { return 7; }
    void require_credential_boundary(std::uint64_t) const override {}
  };
  const auto writer = window.folder_receipt_guard(std::make_shared<Boundary>(), "user-1");
  core::Folder folder;
  folder.id = "folder-1";
  folder.name = "Plans";
  // Uses try and catch because the message matters as well as the type: another RuntimeError from
  // the writer would fail the comparison. Returning normally reaches ADD_FAILURE.
  try {
    (void)writer(folder, 7);
    ADD_FAILURE() << "the writer saved without a binding";
  } catch (const core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Folder receipt account binding changed.");
  }
  EXPECT_TRUE(store().list_folders().empty());
}

struct TimerCase {
  // Key of the timer in the fixture's map, and also the suffix of the test name, so it has to
  // match the name the window registers the timer under.
  const char* name;
  int interval_ms;
  bool single_shot;
  bool started;
};

void PrintTo(const TimerCase& value, std::ostream* out) { *out << value.name; }

class WindowTimersTest : public WindowFixture, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(WindowTimersTest, EachTimerHasItsIntervalAndStartsWhenItShould) {
  build();
  const TimerCase& expected = GetParam();
  // Checked before at(), which would throw on a missing name and hide which timer was not created.
  ASSERT_EQ(timers_.timers.count(expected.name), 1u) << expected.name;
  const ManualTimers::Timer& timer = *timers_.timers.at(expected.name);
  EXPECT_EQ(timer.interval(), milliseconds(expected.interval_ms));
  EXPECT_EQ(timer.spec.single_shot, expected.single_shot);
  EXPECT_EQ(timer.active(), expected.started);
}

// The four timers that do not start belong to recording or detection and wait for their occasion.
// Of the started ones, first_sync and recovery_offer fire once and the rest repeat. Intervals are
// in milliseconds: 900000 is 15 minutes and 21600000 is 6 hours.
INSTANTIATE_TEST_SUITE_P(
    Linux, WindowTimersTest,
    ::testing::Values(TimerCase{"level", 100, false, false}, TimerCase{"clock", 250, false, false},
                      TimerCase{"live_activity", 1000, false, false},
                      // No scanner on this desktop: detection never starts.
                      TimerCase{"meeting_detection", 2500, false, false}, TimerCase{"sync", 60000, false, true},
                      TimerCase{"policy", 60000, false, true}, TimerCase{"recording_cleanup", 900000, false, true},
                      TimerCase{"update", 21600000, false, true}, TimerCase{"first_sync", 250, true, true},
                      TimerCase{"recovery_offer", 700, true, true}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

// Finds no meetings. Detection looks at whether a scanner exists when deciding to start, so its
// mere presence is what the tests need.
class FixedScanner final : public pipeline::MeetingScanner {
 public:
  std::vector<pipeline::MeetingCandidate> scan() override { return {}; }
};

TEST_F(MainWindowTest, DetectionAndTheEarlyUpdateCheckFollowPlatformPolicyAndSetting) {
  struct Case {
    WindowPlatform platform;
    bool scanner;
    bool enabled;
    bool allowed;
    bool detection_started;
    bool early_update;
  };
  // Rows one and two differ only in the scanner: Linux needs one handed in, while Windows and
  // macOS start without. Rows four and five switch off the setting and then the policy, and either
  // alone stops detection. The early update check depends on the platform alone, so it stays on in
  // both.
  const Case cases[] = {
      {WindowPlatform::kLinux, false, true, true, false, false},
      {WindowPlatform::kLinux, true, true, true, true, false},
      {WindowPlatform::kWindows, false, true, true, true, true},
      {WindowPlatform::kWindows, false, false, true, false, true},
      {WindowPlatform::kWindows, false, true, false, false, true},
      {WindowPlatform::kMacOS, false, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.platform) << c.scanner << c.enabled << c.allowed);
    // The old window goes first and its timers are cleared next, before the config and policy
    // change for the new case. Left in the map, first_update_check from the Windows rows would
    // still be counted in the macOS row, which expects 0.
    window_.reset();
    timers_.timers.clear();
    config_.meeting_detection_enabled = c.enabled;
    policy_.allow_meeting_detection = c.allowed;
    MainWindowOptions window_options = options();
    window_options.platform = c.platform;
    if (c.scanner) window_options.meeting_scanner = std::make_shared<FixedScanner>();
    build(std::move(window_options));
    EXPECT_EQ(timers_.timers.at("meeting_detection")->active(), c.detection_started);
    ASSERT_EQ(timers_.timers.count("first_update_check"), c.early_update ? 1u : 0u);
    if (c.early_update) {
      EXPECT_EQ(timers_.timers.at("first_update_check")->interval(), milliseconds(15000));
      EXPECT_TRUE(timers_.timers.at("first_update_check")->active());
    }
    EXPECT_TRUE(timers_.timers.at("update")->active());
  }
}

TEST_F(MainWindowTest, TheRecoveryCleanupTimerPurgesOnAWorkerUntilTheQuitBegins) {
  MainWindow& window = build();
  // The constructor's purge, then the timer's: each on a thread the window owns.
  const auto wait_idle = [&window] {
    // Polls for up to 500 rounds of 10 ms, about 5 seconds. A finished thread remains a child of
    // the window until it is deleted, so pending deletions are delivered in each round.
    for (int i = 0; i < 500 && !window.findChildren<QThread*>().isEmpty(); ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QTest::qWait(10);
    }
    return window.findChildren<QThread*>().isEmpty();
  };
  // Waits out the purge started by the constructor. Without this the count of 1 below could
  // include that thread as well as the one started by the timer.
  ASSERT_TRUE(wait_idle());
  timers_.timers.at("recording_cleanup")->fire();
  EXPECT_EQ(window.findChildren<QThread*>().size(), 1);
  ASSERT_TRUE(wait_idle());

  window.quit_controller().begin_accepted_quit();
  EXPECT_TRUE(window.shutdown_in_progress());
  for (const auto& [name, timer] : timers_.timers) EXPECT_FALSE(timer->active()) << name;
  // A timer that still fires once the quit began runs nothing.
  timers_.timers.at("recording_cleanup")->fire();
  EXPECT_TRUE(window.findChildren<QThread*>().isEmpty());
}

TEST_F(MainWindowTest, TheScrubMovesTheGenerationAndForgetsTransportAndPages) {
  config_.cache_owner_id = "user-1";
  MainWindow& window = build();
  window.show_page(MainWindow::kPageHistory);
  window.transport_registry().record_plaintext("user-1", 3);
  // Taken right before the scrub, so that building the window and showing a page do not count. The
  // generation must move by exactly one: a scrub that bumps it twice fails as well.
  const std::uint64_t before = window.protection_generation();

  window.clear_account_content();
  EXPECT_EQ(window.protection_generation(), before + 1);
  EXPECT_FALSE(window.transport_registry().confirmed("user-1", 3));
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  EXPECT_EQ(checked_entry(*window.sidebar()), "Take Notes");
}

TEST_F(MainWindowTest, AnEditInFlightIsABusyReason) {
  MainWindow& window = build();
  EXPECT_FALSE(window.account_boundary_busy(true));
  // With nothing running, the text falls back to the general wording. The specific wording further
  // down therefore shows that the queued edit was recognised as the reason.
  EXPECT_EQ(window.busy_reason_text(), "work is still in progress");

  std::mutex gate;
  // Held by the test thread, so the edit blocks on its first line and is certain to be outstanding
  // while the busy checks run. No sleep or lucky timing is involved.
  std::unique_lock hold(gate);
  // Atomic because the queue's thread writes it and the test thread reads it. Like gate, it is
  // captured by reference, so the edit has to finish before this function returns; the wait loop
  // below gives it time to.
  std::atomic<bool> ran{false};
  window.mutation_queue().submit(
      [&gate, &ran]() -> std::any {
        std::lock_guard wait(gate);
        ran = true;
        return {};
      },
      [](std::any) {}, [](const QString&) {});
  EXPECT_TRUE(window.account_boundary_busy(true));
  EXPECT_EQ(window.busy_reason_text(), "an edit is still syncing");
  // Must come before the waiting loop. With the mutex still held the edit could not run, and the
  // loop would use up its 500 rounds.
  hold.unlock();
  // Once the result is delivered nothing is outstanding, though the queue's
  // thread stays up for the next edit.
  for (int i = 0; i < 500 && window.account_boundary_busy(true); ++i) QTest::qWait(10);
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(window.account_boundary_busy(true));
  EXPECT_NE(window.mutation_queue().thread_handle(), nullptr);
}

TEST_F(MainWindowTest, TheSidebarIsReachableThroughTheAccessibilityTree) {
  MainWindow& window = build();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QStringList names;
  // A std::function, so that the lambda can call itself through the captured reference. An
  // invisible node gives no name, but its children are still visited. The depth limit of 12 ends
  // the walk should the tree be deeper than expected.
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
    if (node == nullptr || depth > 12) return;
    if (!node->state().invisible) names << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(&window), 0);
  for (const char* name : {"Take Notes", "All Meetings", "Create Note Style", "Settings", "Collapse navigation"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name << " in " << names.join(", ").toStdString();
  }
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

// Renders the window in both schemes for docs/screens when asked
// (scripts/render-screens.sh); otherwise there is nothing to check.
TEST_F(MainWindowTest, RendersTheScreensWhenAsked) {
  // getenv returns null when the variable is not set, which skips the test and leaves ordinary
  // runs without image files.
  const char* folder = std::getenv("ELVARIN_SCREENSHOT_DIR");
  if (folder == nullptr) GTEST_SKIP() << "set ELVARIN_SCREENSHOT_DIR to render";
  MainWindow& window = build();
  // One window serves both schemes, so the second round also shows that changing the theme
  // restyles widgets that already exist.
  for (const char* theme : {"light", "dark"}) {
    config_.theme = theme;
    (void)apply_theme(ui_app(), config_);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    const std::pair<int, const char*> pages[] = {{MainWindow::kPageRecord, "record"},
                                                 {MainWindow::kPageHistory, "history"},
                                                 {MainWindow::kPageSettings, "settings"}};
    for (const auto& [page, name] : pages) {
      window.show_page(page);
      // Lets the page lay itself out and paint before it is grabbed. The file name joins page and
      // theme, for example main-window-record-light.png.
      QTest::qWait(50);
      const std::string path = std::string(folder) + "/main-window-" + name + "-" + theme + ".png";
      EXPECT_TRUE(window.grab().save(QString::fromStdString(path))) << path;
    }
    // Puts the window back on the record page, so the dark round starts from the same state as the
    // light one.
    window.show_page(MainWindow::kPageRecord);
  }
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

TEST_F(MainWindowTest, TheAccountEmailIsElidedToItsWidthFromItsFullText) {
  MainWindow& window = build();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QLabel& email = *window.sidebar()->account_email;
  const QString full = QStringLiteral("a.very.long.address.that.cannot.fit@example-corporation.test");
  // The full address is kept in a dynamic property and the label's text is derived from it.
  // Setting the text directly would leave nothing to restore once it had been shortened.
  email.setProperty("fullText", full);
  email.resize(80, email.height());
  EXPECT_NE(email.text(), full);
  EXPECT_TRUE(email.text().endsWith(QChar(0x2026))) << email.text().toStdString();
  // Growing the label brings the whole address back. That works only if each resize starts from
  // the property, since the elided text has already lost characters.
  email.resize(1000, email.height());
  EXPECT_EQ(email.text(), full);
}

TEST(MessageTitleTest, TheMainTextIsPlainAndStyledAsADialogTitle) {
  // Creates the application object first, because a QMessageBox cannot be constructed without one
  // and this test does not use the window fixture.
  ui_app();
  QMessageBox box;
  box.setText(QStringLiteral("<b>Team sync</b>"));
  style_message_title(box);
  // Plain text makes the tags appear as typed. With Qt's automatic detection the title would be
  // rendered in bold and the tags would vanish.
  EXPECT_EQ(box.textFormat(), Qt::PlainText);
  const auto* label = box.findChild<QLabel*>(QStringLiteral("DialogTitle"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "<b>Team sync</b>");
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

TEST_F(MainWindowTest, TheScrubReachesTheSettingsPageAndDetectionFollowsItsSetting) {
  // Local to this test and hides the class of the same name declared earlier. The scanner has to
  // be handed in because detection does not start on Linux without one.
  class FixedScanner final : public pipeline::MeetingScanner {
   public:
    std::vector<pipeline::MeetingCandidate> scan() override { return {}; }
  };
  MainWindowOptions window_options = options();
  window_options.meeting_scanner = std::make_shared<FixedScanner>();
  MainWindow& window = build(std::move(window_options));
  // Builds the settings page before the scrub. Pages are made on demand, so without this call
  // there would be no page for the scrub to reach.
  ASSERT_NE(window.settings_view(), nullptr);
  EXPECT_EQ(window.stack()->widget(MainWindow::kPageSettings), static_cast<QWidget*>(window.settings_view()));

  // Compared with greater-than and not with plus one: the page may advance its epoch more than
  // once, as long as results from before the scrub can be told apart.
  const auto epoch = window.settings_view()->account_content_epoch();
  window.clear_account_content();
  EXPECT_GT(window.settings_view()->account_content_epoch(), epoch);

  EXPECT_TRUE(timers_.timers.at("meeting_detection")->active());
  // Switched off and on again on a running window, so the timer has to follow the setting straight
  // away and not only when the window is built.
  window.set_meeting_detection_enabled(false);
  EXPECT_FALSE(timers_.timers.at("meeting_detection")->active());
  window.set_meeting_detection_enabled(true);
  EXPECT_TRUE(timers_.timers.at("meeting_detection")->active());
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

TEST_F(MainWindowTest, AnOpenedMeetingShowsOnItsPageAndTheScrubTakesItAway) {
  MainWindow& window = build();
  core::Meeting meeting = storage::make_meeting("018f0000-0000-7000-8000-000000000009");
  // Emits the view's signal directly instead of clicking a row, so the test covers the window's
  // reaction to it without needing a stored meeting in the list.
  Q_EMIT window.history_view()->meeting_opened(meeting);
  EXPECT_EQ(window.current_page(), MainWindow::kPageMeeting);
  EXPECT_EQ(checked_entry(*window.sidebar()), "All Meetings");
  ASSERT_NE(window.meeting_page()->current_meeting(), nullptr);
  EXPECT_EQ(window.meeting_page()->title_edit()->text(), "Quarterly planning");

  // The page is emptied as well as left. Moving to the record page alone would keep the meeting
  // and its title in the hidden widget, where a later show could bring them back.
  window.clear_account_content();
  EXPECT_EQ(window.current_page(), MainWindow::kPageRecord);
  EXPECT_EQ(window.meeting_page()->current_meeting(), nullptr);
  EXPECT_TRUE(window.meeting_page()->title_edit()->text().isEmpty());
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

TEST_F(MainWindowTest, AskWithoutASessionSaysSoAndExportIsRevokedAtTheBoundary) {
  MainWindow& window = build();
  // Without a session no dialog is opened. The window says why in a label, which is looked for by
  // its text among all labels because the test has no handle on it.
  window.show_ask_dialog("all", std::nullopt);
  EXPECT_EQ(window.sensitive_dialogs().active_ask(), nullptr);
  bool toast = false;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    toast = toast || label->text() == "Sign in to ask about synced meetings";
  }
  EXPECT_TRUE(toast);

  Q_EMIT window.history_view()->meeting_opened(storage::make_meeting("018f0000-0000-7000-8000-000000000009"));
  window.show_export_dialog();
  // A QPointer turns null when the dialog is destroyed, so it can still be examined after the
  // scrub, where a raw pointer could dangle.
  QPointer<ExportDialog> dialog = window.sensitive_dialogs().active_export();
  ASSERT_FALSE(dialog.isNull());
  EXPECT_TRUE(dialog->isVisible());

  window.clear_account_content();
  // Either outcome is fine right after the scrub: the dialog is already gone, or it is hidden and
  // waiting for its deferred deletion. What must not happen is that it stays on screen.
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
  EXPECT_EQ(window.sensitive_dialogs().active_export(), nullptr);
  // Delivers the pending deletion by hand, since no event loop is running here. After it the
  // dialog must really be gone, not just hidden.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
}

}  // namespace
}  // namespace elvarin::ui

namespace elvarin::ui {
namespace {

// A vault that reports one access failure, as the Keychain does when a read
// needed an unlock it could not get.
class LatchingVault final : public security::KeyVault {
 public:
  // Reads pass straight through to the inner vault even while a failure is pending. The stored
  // tokens are therefore readable all along, and it is the reported failure that has to keep the
  // session closed.
  std::optional<security::SecureBytes> get_secret(std::string_view name) override { return inner.get_secret(name); }
  void set_secret(std::string_view name, std::string_view value) override { inner.set_secret(name, value); }
  void delete_secret(std::string_view name) override { inner.delete_secret(name); }
  bool tracks_access_failures() const noexcept override { return true; }
  // Moving out of the shared_ptr leaves the member empty, so the failure is reported once and the
  // next call returns null.
  std::shared_ptr<const security::KeyVaultError> consume_access_failure() override { return std::move(pending); }
  // Only counts the calls. The pending failure was already taken by whoever consumed it, so
  // nothing has to be reset here.
  void retry_failed_reads() override { ++retries; }

  security::InMemoryVault inner;
  std::shared_ptr<const security::KeyVaultError> pending;
  int retries = 0;
};

TEST_F(MainWindowTest, ALatchedVaultFailureKeepsTheSessionClosedUntilTheRetry) {
  auto vault = std::make_shared<LatchingVault>();
  vault->set_secret("eltoken_pair", R"({"access_token":"a","refresh_token":"r","expires_in":3600})");
  // Put in place before the window is constructed, so that the window meets the failure on its
  // first look at the vault.
  vault->pending = std::make_shared<security::KeyVaultUnavailable>(-25308);
  config_.cache_owner_id = "user-1";
  config_.auth_email = "ada@example.com";
  auto store = std::make_shared<storage::EncryptedMeetingStore>(*vault, config_.data_dir);
  app::WindowContext context{config_, vault, store, policy_, boxes_, QIcon()};
  // Built by hand and not through build(), because the window needs this vault. The vault, store
  // and context are declared before it, so they are destroyed after it and stay valid for its
  // whole life.
  MainWindow window(context, options());
  ASSERT_NE(window.credential_vault_failure(), nullptr);
  // The owner, the email and a readable token pair are all present, so the latched failure is the
  // one thing left that can hold the client back.
  EXPECT_EQ(window.ensure_client(), nullptr);
  EXPECT_EQ(window.sidebar()->account_state->text(), "Signed out");

  window.retry_credential_vault_access();
  // The retry must reach the vault exactly once and clear the window's record of the failure. The
  // client can then be made from the same stored pair, without a new sign-in.
  EXPECT_EQ(vault->retries, 1);
  EXPECT_EQ(window.credential_vault_failure(), nullptr);
  EXPECT_NE(window.ensure_client(), nullptr);
}

}  // namespace
}  // namespace elvarin::ui
