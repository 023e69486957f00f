// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/blocking_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace elvarin::sealing {
namespace {

using custody::RestorationRefusal;
using custody::RestorationState;

// Checks how a snapshot of account facts is resolved to at most one blocking page, and how the
// page and the same facts give the exits, the permissions and the access reason. Cases start from
// open_snapshot(), which no page blocks, and change only the fields they are about. exits_for
// takes the page as its own argument, so a case can ask for a page that its snapshot would not
// resolve to. Operations, intents and restoration evidence count only when their owner matches the
// snapshot's account and generation.
constexpr const char* kAccount = "0190b5a8-7b1e-7c3d-9f00-000000000001";

// The custody value matters to later cases: setting only RECOVERY_REQUIRED on this snapshot leaves
// a current key in place, a combination that debug validation rejects.
BlockingSnapshot open_snapshot() {
  BlockingSnapshot s;
  s.account = kAccount;
  s.generation = 4;
  s.protection = ProtectionEvidence::OPEN;
  s.custody = CustodyEvidence::FULL_CURRENT;
  return s;
}

// Must name the same account and generation as open_snapshot(). If one changes alone, owned
// operations stop matching and their exits turn off.
SnapshotOwner owner() { return {kAccount, 4}; }

// Keeps the order and marks disabled exits, so one comparison checks presence, order and enabled
// state: a disabled wipe_completes becomes "wipe_completes(off)".
std::vector<std::string> ids(const std::vector<ExitSpec>& exits) {
  std::vector<std::string> out;
  for (const ExitSpec& exit : exits) out.push_back(exit.id + (exit.enabled ? "" : "(off)"));
  return out;
}

// Appends the two exits that close the list on every page. Passing an empty list gives just
// sign_out and erase, for a page with no exit of its own.
std::vector<std::string> with_destructive(std::vector<std::string> own) {
  own.push_back("sign_out");
  own.push_back("erase");
  return own;
}

TEST(BlockingPageTest, TheFirstMatchingConditionPicksThePage) {
  struct Case {
    const char* name;
    std::function<void(BlockingSnapshot&)> change;
    std::optional<BlockingPage> page;
  };
  // Cases with two conditions fix the precedence: wipe beats a vault failure, signed out beats a
  // locked device, and a pending baseline beats enrolment. The last case shows that pending fence
  // navigation blocks nothing.
  const std::vector<Case> cases = {
      {"open", [](BlockingSnapshot&) {}, std::nullopt},
      {"wipe over vault", [](BlockingSnapshot& s) { s.wipe_active = s.vault_failure = true; }, BlockingPage::WIPE},
      {"cleanup alone", [](BlockingSnapshot& s) { s.cleanup_pending = true; }, BlockingPage::WIPE},
      {"signed out over access", [](BlockingSnapshot& s) { s.signed_out = s.device_locked = true; },
       BlockingPage::SIGNED_OUT},
      {"locked", [](BlockingSnapshot& s) { s.device_locked = true; }, BlockingPage::ACCESS},
      {"checking", [](BlockingSnapshot& s) { s.protection = ProtectionEvidence::CHECKING; }, BlockingPage::PROTECTION},
      {"unknown", [](BlockingSnapshot& s) { s.protection = ProtectionEvidence::UNKNOWN; }, BlockingPage::PROTECTION},
      {"recovery, uk only",
       [](BlockingSnapshot& s) {
         // Once recovery is required, custody picks the page. UK_ONLY and UNREADABLE lead to the
         // words page, FULL_RETIRED to the status page, PENDING to the blocked page, and a current
         // key stays on PROTECTION.
         s.protection = ProtectionEvidence::RECOVERY_REQUIRED;
         s.custody = CustodyEvidence::UK_ONLY;
       },
       BlockingPage::RESTORE_FROM_WORDS},
      {"recovery, unreadable",
       [](BlockingSnapshot& s) {
         s.protection = ProtectionEvidence::RECOVERY_REQUIRED;
         s.custody = CustodyEvidence::UNREADABLE;
       },
       BlockingPage::RESTORE_FROM_WORDS},
      {"recovery, retired",
       [](BlockingSnapshot& s) {
         s.protection = ProtectionEvidence::RECOVERY_REQUIRED;
         s.custody = CustodyEvidence::FULL_RETIRED;
       },
       BlockingPage::CUSTODY_STATUS},
      {"recovery, pending, baseline",
       [](BlockingSnapshot& s) {
         s.protection = ProtectionEvidence::RECOVERY_REQUIRED;
         s.custody = CustodyEvidence::PENDING;
         // Without the recovery need this flag alone would give BASELINE, so the case shows that
         // the custody pages are decided first.
         s.baseline_pending = true;
       },
       BlockingPage::CUSTODY_BLOCKED},
      {"recovery, current key", [](BlockingSnapshot& s) { s.protection = ProtectionEvidence::RECOVERY_REQUIRED; },
       BlockingPage::PROTECTION},
      {"baseline", [](BlockingSnapshot& s) { s.baseline_pending = true; }, BlockingPage::BASELINE},
      {"baseline over enrolment",
       [](BlockingSnapshot& s) {
         s.baseline_pending = true;
         s.protection = ProtectionEvidence::ENROLMENT_REQUIRED;
       },
       BlockingPage::BASELINE},
      {"enrolment", [](BlockingSnapshot& s) { s.protection = ProtectionEvidence::ENROLMENT_REQUIRED; },
       BlockingPage::PROTECTION},
      {"fence navigation", [](BlockingSnapshot& s) { s.fence_navigation_pending = true; }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new snapshot, so a change made by one cannot leak into the next.
    BlockingSnapshot s = open_snapshot();
    c.change(s);
    EXPECT_EQ(resolve_blocking_page(s), c.page);
  }
}

TEST(BlockingPageTest, TheAccessReasonFollowsItsPriority) {
  BlockingSnapshot s = open_snapshot();
  EXPECT_EQ(access_reason_for(s), AccessReason::NONE);
  s.device_locked = true;
  EXPECT_EQ(access_reason_for(s), AccessReason::DEVICE_LOCKED);
  // The device is still locked here, so the changed answer proves that a vault failure outranks
  // the lock.
  s.vault_failure = true;
  EXPECT_EQ(access_reason_for(s), AccessReason::VAULT_FAILURE);
  EXPECT_EQ(ids(exits_for(s, resolve_blocking_page(s))), with_destructive({"retry_vault_access"}));
  BlockingSnapshot cleanup = open_snapshot();
  cleanup.cleanup_pending = true;
  EXPECT_EQ(access_reason_for(cleanup), AccessReason::CLEANUP_PENDING);
  // A pending cleanup resolves to WIPE by itself, so ACCESS is passed directly to reach the
  // cleanup exit.
  const std::vector<ExitSpec> exits = exits_for(cleanup, BlockingPage::ACCESS);
  // The retry plus the two destructive exits make three. The size is asserted first because the
  // next line indexes the list.
  ASSERT_EQ(exits.size(), 3u);
  // The whole spec is compared, as ids() would show only the id and the enabled state.
  EXPECT_EQ(exits[0], (ExitSpec{"retry_local_cleanup", ExitTrigger::USER, true, true}));
}

TEST(BlockingPageTest, PermissionsFollowThePageProtectionAndReadOnly) {
  BlockingSnapshot s = open_snapshot();
  EXPECT_TRUE(can_display_content(s));
  EXPECT_TRUE(can_record(s));
  EXPECT_TRUE(can_mutate(s));
  // Read-only takes away recording and changes but leaves content visible, since no page is
  // blocking.
  s.read_only = true;
  EXPECT_TRUE(can_display_content(s));
  EXPECT_FALSE(can_record(s));
  EXPECT_FALSE(can_mutate(s));

  BlockingSnapshot baseline = open_snapshot();
  baseline.baseline_pending = true;
  EXPECT_FALSE(can_display_content(baseline));

  // CUSTODY_STATUS is a page that still shows content. Recording and changes are refused although
  // read_only is not set, so here the refusal comes from the page or the protection.
  BlockingSnapshot status = open_snapshot();
  status.protection = ProtectionEvidence::RECOVERY_REQUIRED;
  status.custody = CustodyEvidence::FULL_RETIRED;
  EXPECT_EQ(resolve_blocking_page(status), BlockingPage::CUSTODY_STATUS);
  EXPECT_TRUE(can_display_content(status));
  EXPECT_FALSE(can_record(status));
  EXPECT_FALSE(can_mutate(status));
}

TEST(BlockingPageTest, APendingDestinationBelongsToItsOwner) {
  BlockingSnapshot s = open_snapshot();
  EXPECT_EQ(pending_destination(s), std::nullopt);
  // The 3 is the destination that comes back, and it has nothing to do with the generation.
  s.pending_intent = PendingIntent{3, "open_meeting", owner()};
  EXPECT_EQ(pending_destination(s), 3);
  // First the account differs with the generation equal, then the reverse. Either mismatch hides
  // the destination, so both parts of the owner are compared.
  s.pending_intent->owner = {"0190b5a8-7b1e-7c3d-9f00-000000000002", 4};
  EXPECT_EQ(pending_destination(s), std::nullopt);
  s.pending_intent->owner = {kAccount, 3};
  EXPECT_EQ(pending_destination(s), std::nullopt);
}

TEST(BlockingPageTest, EveryPageDeclaresItsExitsThenTheDestructiveOnes) {
  const OwnedOperation sync{"sync", owner(), true, true};
  // Differs from sync only in the last flag. That flag decides whether a page may promise that the
  // sync will complete: without it, ACCESS offers check_organization_policy instead and
  // baseline_completes is off.
  const OwnedOperation unbounded_sync{"sync", owner(), true, false};
  struct Case {
    const char* name;
    std::function<void(BlockingSnapshot&)> change;
    std::optional<BlockingPage> page;
    std::vector<std::string> exits;
  };
  const std::vector<Case> cases = {
      {"no page", [](BlockingSnapshot&) {}, std::nullopt, {}},
      {"wipe without operation", [](BlockingSnapshot&) {}, BlockingPage::WIPE,
       with_destructive({"wipe_completes(off)"})},
      {"wipe owned",
       [](BlockingSnapshot& s) {
         s.operations = {{"wipe", owner(), true, true}};
       },
       BlockingPage::WIPE, with_destructive({"wipe_completes"})},
      {"wipe of another generation",
       [](BlockingSnapshot& s) {
         // Generation 3 is not the snapshot's 4, so the running wipe is treated like no wipe: the
         // exit stays listed but is off.
         s.operations = {{"wipe", {kAccount, 3}, true, true}};
       },
       BlockingPage::WIPE, with_destructive({"wipe_completes(off)"})},
      {"signed out", [](BlockingSnapshot&) {}, BlockingPage::SIGNED_OUT, with_destructive({"sign_in"})},
      {"access with sync",
       [&](BlockingSnapshot& s) {
         s.offline_denied = true;
         s.operations = {sync};
       },
       BlockingPage::ACCESS, with_destructive({"access_recheck_completes"})},
      {"access with unbounded sync",
       [&](BlockingSnapshot& s) {
         s.offline_denied = true;
         s.operations = {unbounded_sync};
       },
       BlockingPage::ACCESS, with_destructive({"check_organization_policy"})},
      {"access without reason", [](BlockingSnapshot&) {}, BlockingPage::ACCESS, with_destructive({})},
      {"enrolment", [](BlockingSnapshot& s) { s.protection = ProtectionEvidence::ENROLMENT_REQUIRED; },
       BlockingPage::PROTECTION, with_destructive({"begin_enrolment"})},
      {"classification",
       [](BlockingSnapshot& s) {
         s.protection = ProtectionEvidence::ERROR;
         // While a classification of this owner runs, its completion becomes an exit and the
         // manual retry is off.
         s.operations = {{"classification", owner(), true, true}};
       },
       BlockingPage::PROTECTION, with_destructive({"retry_classification(off)", "classification_completes"})},
      {"protection, current key", [](BlockingSnapshot& s) { s.protection = ProtectionEvidence::RECOVERY_REQUIRED; },
       BlockingPage::PROTECTION, with_destructive({})},
      {"baseline control only",
       [&](BlockingSnapshot& s) {
         // In this mode the running sync does not enable baseline_completes, though the same sync
         // does in the next case. The retry is on because retry_available is set.
         s.baseline_mode = BaselineMode::CONTROL_ONLY;
         s.retry_available = true;
         s.operations = {sync};
       },
       BlockingPage::BASELINE, with_destructive({"retry_baseline", "baseline_completes(off)"})},
      {"baseline full", [&](BlockingSnapshot& s) { s.operations = {sync}; }, BlockingPage::BASELINE,
       with_destructive({"retry_baseline(off)", "baseline_completes"})},
      {"baseline unbounded", [&](BlockingSnapshot& s) { s.operations = {unbounded_sync}; }, BlockingPage::BASELINE,
       with_destructive({"retry_baseline(off)", "baseline_completes(off)"})},
      {"custody status", [](BlockingSnapshot&) {}, BlockingPage::CUSTODY_STATUS,
       with_destructive({"dismiss_custody_status"})},
      {"custody blocked", [](BlockingSnapshot&) {}, BlockingPage::CUSTODY_BLOCKED, with_destructive({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockingSnapshot s = open_snapshot();
    c.change(s);
    // The page comes from the table and is not resolved from the snapshot, so it need not be the
    // page these facts would choose.
    const std::vector<ExitSpec> exits = exits_for(s, c.page);
    EXPECT_EQ(ids(exits), c.exits);
    // The guard is for the case without a page, whose list is empty. The flags are checked as well
    // as the ids, because the ids alone would not show that an exit is marked destructive.
    if (exits.size() >= 2) {
      EXPECT_TRUE(exits[exits.size() - 1].destructive);
      EXPECT_TRUE(exits[exits.size() - 2].destructive);
    }
  }
}

TEST(BlockingPageTest, TheRestorePageExitsFollowItsOwnEvidence) {
  // The owner defaults to the current one, so only the previous-generation case has to name
  // another.
  const auto restoration = [](RestorationState state, std::optional<RestorationRefusal> refusal,
                              std::optional<std::int64_t> attempts, bool earned, SnapshotOwner of = owner()) {
    return RestorationEvidence{state, refusal, attempts, std::move(of), earned};
  };
  struct Case {
    const char* name;
    std::optional<RestorationEvidence> evidence;
    std::vector<std::string> exits;
  };
  const std::vector<std::string> open_flight = {"retry_open_flight", "open_flight_completes"};
  // Only the submit entry varies between cases. The two flight exits are expected enabled because
  // the loop below sets retry_available and a running restore_flight for every case.
  const auto flight = [&](std::string submit) {
    std::vector<std::string> own{std::move(submit), "retry_open_flight", "open_flight_completes"};
    return with_destructive(own);
  };
  // After a wrong phrase, submitting again needs attempts left and a refusal earned by a
  // submission: 2 left and earned gives submit_words, 2 left but not earned gives it off, and 0
  // left removes the page's own exits. A terminal refusal removes them even with 2 attempts left.
  const std::vector<Case> cases = {
      {"no evidence", std::nullopt, flight("submit_words(off)")},
      {"eligible", restoration(RestorationState::ELIGIBLE_WORDS, std::nullopt, 3, false), flight("submit_words")},
      {"previous generation", restoration(RestorationState::ELIGIBLE_WORDS, std::nullopt, 3, false, {kAccount, 3}),
       flight("submit_words(off)")},
      {"wrong phrase by submission, 2 left",
       restoration(RestorationState::REFUSED, RestorationRefusal::WRONG_PHRASE, 2, true), flight("submit_words")},
      {"wrong phrase not by submission",
       restoration(RestorationState::REFUSED, RestorationRefusal::WRONG_PHRASE, 2, false), flight("submit_words(off)")},
      {"wrong phrase, 0 left", restoration(RestorationState::REFUSED, RestorationRefusal::WRONG_PHRASE, 0, true),
       with_destructive({})},
      {"terminal refusal", restoration(RestorationState::REFUSED, RestorationRefusal::NO_RECOVERY_BLOB, 2, true),
       with_destructive({})},
      {"terminal state", restoration(RestorationState::ELIGIBLE_PAIRING, std::nullopt, std::nullopt, false),
       with_destructive({})},
      {"in progress", restoration(RestorationState::IN_PROGRESS, std::nullopt, std::nullopt, false),
       flight("submit_words(off)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockingSnapshot s = open_snapshot();
    s.protection = ProtectionEvidence::RECOVERY_REQUIRED;
    s.custody = CustodyEvidence::ABSENT;
    s.retry_available = true;
    s.operations = {{"restore_flight", owner(), true, true}};
    s.restoration = c.evidence;
    // If the snapshot stopped resolving to this page, the exit check below would describe a
    // situation that cannot occur, so the test stops.
    ASSERT_EQ(resolve_blocking_page(s), BlockingPage::RESTORE_FROM_WORDS);
    EXPECT_EQ(ids(exits_for(s, BlockingPage::RESTORE_FROM_WORDS)), c.exits);
  }
}

TEST(BlockingPageTest, TheTerminalSetsAreExactlyTheFive) {
  int states = 0;
  // The walk relies on values running without gaps from 0 to REVOKED. An enumerator added after
  // REVOKED would go uncounted until this bound is moved.
  for (int i = 0; i <= static_cast<int>(RestorationState::REVOKED); ++i) {
    states += is_terminal_restoration_state(static_cast<RestorationState>(i)) ? 1 : 0;
  }
  EXPECT_EQ(states, 5);
  int refusals = 0;
  // The same holds for this bound: RESPONSE_UNREADABLE has to stay the last refusal for the count
  // to cover the whole enum.
  for (int i = 0; i <= static_cast<int>(RestorationRefusal::RESPONSE_UNREADABLE); ++i) {
    refusals += is_terminal_restoration_refusal(static_cast<RestorationRefusal>(i)) ? 1 : 0;
  }
  EXPECT_EQ(refusals, 5);
  EXPECT_FALSE(is_terminal_restoration_refusal(RestorationRefusal::STALE_BLOB));
}

TEST(BlockingPageTest, DebugValidationRefusesRecoveryWithACurrentKey) {
  BlockingSnapshot s = open_snapshot();
  EXPECT_NO_THROW(debug_validate_snapshot(s));
  // Custody is still FULL_CURRENT from open_snapshot(), which is the contradiction being tested.
  // resolve_blocking_page does not reject the same pair; it answers PROTECTION.
  s.protection = ProtectionEvidence::RECOVERY_REQUIRED;
  try {
    debug_validate_snapshot(s);
    // Reached only if validation did not throw. Without it, a silent acceptance would let the test
    // pass.
    ADD_FAILURE() << "accepted";
  } catch (const core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "recovery evidence contradicts a current key");
  }
}

}  // namespace
}  // namespace elvarin::sealing
