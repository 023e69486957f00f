// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Admission, the single flight with its one follow-up, and the outcome of a
// pass applied to the window, over the fake backend's sync routes.
#include <gtest/gtest.h>

#include <QTextDocument>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "security/key_vault_error.h"
#include "storage/note_style_cache.h"
#include "sync_fixture.h"

namespace elvarin::ui {
namespace {

using core::json::Value;

// Zero takes the plural like every count but one. The whole string is compared, so the dash and
// its spacing are fixed too.
TEST(SyncCompletionToast, KeepsTheSingularForExactlyOneChange) {
  const struct {
    std::int64_t applied;
    const char* text;
  } cases[] = {{0, "Sync complete \u2014 0 updates"},
               {1, "Sync complete \u2014 1 update"},
               {2, "Sync complete \u2014 2 updates"}};
  for (const auto& c : cases) EXPECT_EQ(sync_completion_toast(c.applied), c.text);
}

// What a tool tip shows: Qt reads text that looks like markup as rich text.
QString shown_tool_tip(const QString& tool_tip) {
  // Plain text is returned unchanged, since a tool tip would show it character for character. Only
  // text that Qt would render goes through a document.
  if (!Qt::mightBeRichText(tool_tip)) return tool_tip;
  QTextDocument document;
  document.setHtml(tool_tip);
  return document.toPlainText();
}

// Each message must come back exactly after rendering. Markup characters in it have to appear as
// typed, and the line break and two-space indent must survive HTML, which would otherwise collapse
// them to one space.
TEST(SyncFailureToolTip, ShowsTheMessageAsWritten) {
  const QString cases[] = {
      QStringLiteral("The server could not be reached."),
      QStringLiteral("<b>Server</b> & \"co\""),
      QStringLiteral("First line\n  indented <i>second</i>"),
      QStringLiteral("Status <qt>502</qt>"),
  };
  for (const QString& message : cases) {
    EXPECT_EQ(shown_tool_tip(sync_failure_tool_tip(message)), message) << message.toStdString();
  }
}

// The first request starts a pass and the next three arrive while it runs. They merge into a
// single follow-up that keeps the strongest request, so one confirmed call among them is enough to
// make the follow-up announce itself.
TEST_F(SyncControllerTest, ThreeRequestsDuringAPassYieldOneFollowUpThatShowsTheToast) {
  ASSERT_TRUE(backend.state().meetings().insert(kAccount, fb::wire_meeting("m-1", "Kickoff")));
  controller().start_sync();
  // The later calls test merging only if the first pass is still in flight, and nothing between
  // here and the wait runs the event loop.
  ASSERT_TRUE(controller().sync_running());
  controller().start_sync();
  controller().start_sync(true);
  controller().start_sync();
  // The plain request that came after the confirmed one has not reset the flag.
  EXPECT_EQ(controller().pending_sync_confirmation(), std::optional<bool>(true));

  wait_released(2);
  EXPECT_FALSE(controller().sync_running());
  EXPECT_FALSE(controller().pending_sync_confirmation());
  // Every request counts as an attempt, merged or not: one started, three coalesced, and the
  // follow-up make five.
  EXPECT_EQ(controller().sync_attempt(), 5);
  std::vector<std::string> outcomes;
  for (const auto& record : events("sync.admission")) outcomes.push_back(record["outcome"]);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"started", "coalesced", "coalesced", "coalesced", "started"}));
  const auto completed = events("sync.completed");
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[0]["mode"], "account");
  // Only the confirmed follow-up speaks.
  ASSERT_EQ(host->toasts.size(), 1u);
  // Finding the prefix at position 0 is a starts-with check. The number after it is left open
  // because the account stages add to it.
  EXPECT_EQ(host->toasts[0].rfind("Sync complete \u2014 ", 0), 0u);
  ASSERT_EQ(store->list().size(), 1u);
  EXPECT_EQ(store->list()[0].id, "m-1");
  // Both passes applied changes (the account stages count too).
  EXPECT_EQ(host->history_refreshes, 2);
  EXPECT_EQ(host->settings_reloads, 2);
  EXPECT_EQ(host->content_mode_refreshes, 2);
  EXPECT_FALSE(controller().last_sync_failure());
  // The pass's cursor reached the window's record.
  EXPECT_TRUE(config.sync_cursor);
  // The cursor on disk equals the one in memory, so a restart would resume from the same point.
  EXPECT_EQ(core::AppConfig::load(config_path()).sync_cursor, config.sync_cursor);
}

// The boundary is pending only for the first pass, which clears it and reports the release once.
// The second pass finds nothing to release, so the count stays at 1.
TEST_F(SyncControllerTest, OnlyThePassThatReleasesTheCacheBoundarySaysContentIsShownNow) {
  fence->set_cache_boundary_pending(true);
  controller().start_sync();
  wait_released(1);
  EXPECT_FALSE(fence->cache_boundary_pending());
  EXPECT_EQ(host->content_releases, 1);
  controller().start_sync();
  wait_released(2);
  EXPECT_EQ(host->content_releases, 1) << "a pass over shown content releases nothing";
}

TEST_F(SyncControllerTest, AnEmptyPassRebuildsHistoryOnlyWhileItIsShowing) {
  // A closed gate with no baseline pending: control-only passes that apply nothing.
  host->gate_open = false;
  // Both rounds share one controller and one host, so the history count is compared with its value
  // before the round, not with zero.
  for (const bool showing : {false, true}) {
    host->history_page = showing;
    const int before = host->history_refreshes;
    controller().start_sync();
    // The released count runs over the whole test, so the second round waits for 2.
    wait_released(showing ? 2 : 1);
    EXPECT_EQ(host->history_refreshes - before, showing ? 1 : 0) << showing;
    EXPECT_EQ(events("sync.completed").back()["mode"], "control_only");
  }
}

// Each case switches on one obstacle and expects the admission record to name it. The log grows
// across cases, so the last record is the one that belongs to the current request.
TEST_F(SyncControllerTest, RefusalsLogOneAdmissionEachAndStartNothing) {
  struct Case {
    const char* reason;
    std::function<void(RecordingSyncHost&)> arrange;
  };
  const Case cases[] = {
      {"shutdown", [](RecordingSyncHost& h) { h.shutdown = true; }},
      {"update_launch", [](RecordingSyncHost& h) { h.update_launch = true; }},
      {"vault_failure", [](RecordingSyncHost& h) { h.vault_failure = true; }},
      {"restore_verifying", [](RecordingSyncHost& h) { h.verifying = true; }},
      {"restore_reservation", [](RecordingSyncHost& h) { h.reservation_blocks = true; }},
      {"no_session_no_device_credential", [](RecordingSyncHost& h) { h.session = false; }},
  };
  for (const Case& c : cases) {
    // Everything is put back to the admitting state first. A flag left over from the previous case
    // could otherwise supply the reason.
    host->shutdown = host->update_launch = host->vault_failure = host->verifying = host->reservation_blocks = false;
    host->session = true;
    c.arrange(*host);
    // The request asks for confirmation, which makes the empty toast list at the end meaningful:
    // even a confirmed request is refused silently.
    controller().start_sync(true);
    // The signed-out poll answers once its credential read has.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().credential_reading(); }, 10000)) << c.reason;
    const auto admissions = events("sync.admission");
    ASSERT_FALSE(admissions.empty());
    EXPECT_EQ(admissions.back()["outcome"], "blocked") << c.reason;
    EXPECT_EQ(admissions.back()["reason"], c.reason);
    // Only the credential step has decided control-only by then.
    const bool client_step = std::string(c.reason) == "no_session_no_device_credential";
    // Refusals before the credential step carry null here, because the choice between a full and a
    // control-only pass has not been made. With no session the step is reached and the field is
    // false.
    EXPECT_EQ(admissions.back()["control_only"], client_step ? nlohmann::json(false) : nlohmann::json(nullptr));
    EXPECT_TRUE(admissions.back()["protection_open"].is_null()) << c.reason;
  }
  EXPECT_TRUE(host->toasts.empty());
  EXPECT_EQ(released, 0);
}

// Without a session the controller turns to the device credential, and the vault throws on that
// read. The failure must be reported to the host once and get a reason of its own, distinct from a
// credential that is merely absent.
TEST_F(SyncControllerTest, AnUnreadableDeviceCredentialLatchesTheVaultFailureBeforeTheRefusal) {
  host->session = false;
  vault->fail_reads(std::make_exception_ptr(security::KeyVaultError("vault locked")));
  controller().start_sync();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().credential_reading(); }, 10000));
  EXPECT_EQ(host->vault_failures_captured, 1);
  const auto admission = events("sync.admission").back();
  EXPECT_EQ(admission["reason"], "device_credential_read_failed");
  EXPECT_EQ(admission["control_only"], false);
}

// A keyring call can block for seconds: the signed-out poll reads the
// device credential on a thread of its own, and requests made meanwhile
// join its admission.
TEST_F(SyncControllerTest, ASignedOutPollReadsTheDeviceCredentialOffTheGuiThread) {
  host->session = false;
  // Registration goes through the fixture's client, not the host, so it still works with the
  // host's session switched off.
  queue_wipe();
  // Atomic because the hook runs on whichever thread reads the vault.
  std::atomic<int> gui_reads{0};
  QThread* const gui = QThread::currentThread();
  vault->on_read([&](std::string_view name) {
    if (name == api::DEVICE_CONTROL_VAULT_NAME && QThread::currentThread() == gui) ++gui_reads;
  });
  controller().start_sync();
  // The call has returned with the read still under way, so the next request meets an admission
  // that is not yet decided.
  EXPECT_TRUE(controller().credential_reading());
  controller().start_sync(true);
  EXPECT_EQ(events("sync.admission").back()["outcome"], "coalesced");
  wait_released(1);
  // The hook refers to a local of this test, so it is removed before that local goes out of scope.
  vault->on_read(nullptr);
  EXPECT_EQ(gui_reads.load(), 0);
  EXPECT_EQ(acks(), 1u);
  std::vector<std::string> outcomes;
  for (const auto& record : events("sync.admission")) outcomes.push_back(record["outcome"]);
  // The first request is logged only when its credential read has finished, so the second
  // request's record comes before it.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"coalesced", "started"}));
  // The coalesced request's confirmation went with the pass it joined.
  EXPECT_FALSE(controller().pending_sync_confirmation());
  EXPECT_EQ(host->toasts.size(), 1u);
}

TEST_F(SyncControllerTest, AClosedGateWithABaselinePendingPollsDeviceControlFirstThenRunsAFullPass) {
  host->gate_open = false;
  config.sync_baseline_pending = true;
  ASSERT_TRUE(backend.state().meetings().insert(kAccount, fb::wire_meeting("m-1", "Kickoff")));
  queue_wipe();
  // Drops the queued wipe but keeps the registration and its credential. The device-control poll
  // then finds no command, and the pass goes on to fetch the meeting.
  backend.accounts().auth().with([](fb::AuthLedger::Data& data) { data.commands.clear(); });
  controller().start_sync();
  wait_released(1);
  const auto admission = events("sync.admission").back();
  EXPECT_EQ(admission["control_only"], false);
  // Control first is not control only: the poll precedes the full pass, which stores the meeting
  // and clears the pending baseline.
  EXPECT_EQ(admission["control_first"], true);
  EXPECT_EQ(admission["protection_open"], false);
  EXPECT_EQ(store->list().size(), 1u);
  EXPECT_FALSE(config.sync_baseline_pending);

  // Baseline done and the gate still closed: control-only passes.
  controller().start_sync();
  wait_released(2);
  EXPECT_EQ(events("sync.admission").back()["control_only"], true);
  // The same closed gate now gives a different mode, because the baseline flag was cleared by the
  // pass above.
  EXPECT_EQ(events("sync.completed").back()["mode"], "control_only");
}

TEST_F(SyncControllerTest, AFailedPassKeepsItsMessageAsPlainToolTipAndItsCategory) {
  backend.fail("GET", "/v1/sync", fb::Fault::problem(503, "internal"));
  controller().start_sync(true);
  wait_released(1);
  ASSERT_TRUE(controller().last_sync_failure());
  EXPECT_EQ(controller().last_sync_failure()->owner.cache_owner_id, std::optional<std::string>(kAccount));
  EXPECT_EQ(host->toasts, std::vector<std::string>{std::string(SyncController::kSyncUnavailable)});
  ASSERT_EQ(host->tool_tips.size(), 1u);
  // Shown as written (SyncFailureToolTip): no markup of its own around it.
  const QString tool_tip = QString::fromStdString(host->tool_tips[0]);
  // An empty tool tip would pass the next comparison, so it is ruled out here.
  EXPECT_FALSE(tool_tip.isEmpty());
  EXPECT_EQ(shown_tool_tip(tool_tip), tool_tip);
  EXPECT_EQ(host->failed_gate_refreshes, 1);
  EXPECT_EQ(events("sync.failed").size(), 1u);

  // A later good pass clears the failure.
  backend.clear_faults();
  controller().start_sync();
  wait_released(2);
  EXPECT_FALSE(controller().last_sync_failure());
}

TEST_F(SyncControllerTest, APolicyMarkerLeftPendingHidesContentUntilAPassSavesThePolicy) {
  // Stands for an earlier policy save that never finished. The gate reads the marker from the
  // vault and starts out failed.
  security::PolicyPersistenceMarker(vault).mark_pending();
  controller().initialize_policy_persistence_gate();
  EXPECT_TRUE(controller().policy_persistence_failed());
  make_managed(false, true);
  auto gui_marker_reads = std::make_shared<std::atomic<int>>(0);
  // The hook owns its counter through the shared pointer, and the thread check leaves out reads
  // made by the pass.
  vault->on_read([gui_marker_reads, gui = std::this_thread::get_id()](std::string_view name) {
    if (name == security::PolicyPersistenceMarker::kDefaultEntryName && std::this_thread::get_id() == gui) {
      ++*gui_marker_reads;
    }
  });
  controller().start_sync();
  wait_released(1);
  vault->on_read(nullptr);
  EXPECT_FALSE(controller().policy_persistence_failed());
  // The pass read the marker as it ended; the GUI thread took its answer.
  EXPECT_EQ(gui_marker_reads->load(), 0);
  // The organisation forbids export and forces the app lock at once.
  ASSERT_FALSE(host->policies.empty());
  EXPECT_FALSE(host->policies.back().export_allowed());
  EXPECT_TRUE(host->policies.back().app_lock_forced());
  EXPECT_TRUE(host->newly_forced.back());
  EXPECT_EQ(config.organization_allow_export, std::optional<bool>(false));
  // Applying the same policy again still forces the lock, but the lock is no longer new, so the
  // flag drops to false.
  controller().apply_cached_server_policy();
  EXPECT_FALSE(host->newly_forced.back());
}

class ReadOnlySyncTest : public SyncControllerTest {
 protected:
  class ReadOnlyHost final : public RecordingSyncHost {
   public:
    using RecordingSyncHost::RecordingSyncHost;
    bool protection_readonly() override { return true; }
  };
  void SetUp() override {
    SyncControllerTest::SetUp();
    // The controller binds to the host when it is first requested. Replacing the host here, before
    // any test asks for the controller, keeps it from holding a reference to a destroyed one.
    host = std::make_unique<ReadOnlyHost>(*client);
  }
};

// The expired token costs one refresh and no failure record: the retry completes within the same
// released pass, and both the session and the stored tokens remain.
TEST_F(ReadOnlySyncTest, AnExpiredTokenIsRefreshedOnceThroughTheAuthenticationCloneAndThePassRetried) {
  backend.accounts().expire_access_token();
  controller().start_sync();
  wait_released(1);
  EXPECT_EQ(backend.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(events("sync.completed").size(), 1u);
  EXPECT_TRUE(events("sync.failed").empty());
  EXPECT_TRUE(host->session);
  EXPECT_TRUE(client->token_store()->load());
}

TEST_F(ReadOnlySyncTest, ASecondExpiryEndsTheSessionThroughTheTerminalPath) {
  // Every call to this route is refused, so the refresh succeeds but the retry meets the same 401.
  // The pass must then stop instead of refreshing again, which the single refresh request below
  // shows.
  backend.fail("GET", "/v1/me", fb::Fault::problem(401, "token_expired"), fb::Times::kAlways);
  controller().start_sync();
  wait_released(1);
  EXPECT_EQ(backend.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(events("sync.failed").size(), 1u);
  EXPECT_FALSE(client->token_store()->load());
  EXPECT_FALSE(host->session);
  // Ending the session also clears the account's content from the window, exactly once.
  EXPECT_EQ(host->scrubs, 1);
}

}  // namespace
}  // namespace elvarin::ui
