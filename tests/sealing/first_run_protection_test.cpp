// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The first-run gate: the admission budget, the check and its routing, over
// the real first-run store and the host's services in memory.
#include "sealing/first_run_protection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "custody/entry_names.h"
#include "first_run_fixture.h"
#include "security/key_vault_error.h"

namespace elvarin::sealing {
namespace {

using custody::CustodyState;
using custody::FirstRunState;

// Checks which gate state, admission result and page an account gets from its stage, custody,
// saved record and elapsed time. The fixture supplies a clock, a signed-in account and a content
// probe that tests change between calls, and make() wires them into a model. A refresh reads the
// services and perhaps the probe, then saves what it found; admission_result() weighs that against
// the deadline. Records and service state outlive a model within one test, so loops set what they
// depend on in each pass.
class FirstRunGateTest : public ::testing::Test {
 protected:
  // Left empty, is_new means it is not yet known whether the account is new; make(false) stands
  // for a known existing one. The deadline starts at the current value of now, so set the time
  // before calling and move it afterwards.
  std::unique_ptr<FirstRunProtection> make(std::optional<bool> is_new = std::nullopt) {
    FirstRunCollaborators c;
    c.services = services;
    c.store = store;
    // Read at each call, so changing current signs in another account beneath an existing model.
    c.current_account = [this] { return current; };
    c.content_probe = [this](const std::shared_ptr<api::ElvarinClient>&) {
      // Counted before the hook and the failure, so a probe that throws still shows up.
      ++probes;
      // Runs in the middle of a check, which lets a test close or replace it while its answer is
      // outstanding.
      if (during_probe) during_probe();
      if (probe_fails) throw core::OSError("offline", 101);
      return saved_content;
    };
    c.deadline = std::make_shared<ProtectionDeadline>(kFirstRunAccount, [this] { return now; });
    return std::make_unique<FirstRunProtection>(kFirstRunAccount, std::move(c), is_new);
  }
  // Writes straight to the store. Call it before make(), because the model loads its record when
  // it is constructed.
  void put(const FirstRunRecord& record) { store->save(kFirstRunAccount, record); }
  // Holds either a record or a load state such as ABSENT or UNREADABLE, so a test can tell a
  // missing record from a damaged one.
  FirstRunLoad stored() const { return store->load(kFirstRunAccount); }
  static FirstRunRecord with_flow(FirstRunState flow, bool words_confirmed = false) {
    FirstRunRecord record;
    record.flow = flow;
    // Kept in step with the flow: only DONE counts as completed.
    record.completed = flow == FirstRunState::DONE;
    record.words_confirmed = words_confirmed;
    return record;
  }

  // In seconds. Tests pass the limits by adding to it: 5 for the soft deadline and 30 for the hard
  // one.
  double now = 100.0;
  std::optional<std::string> current = std::string(kFirstRunAccount);
  bool saved_content = false;
  bool probe_fails = false;
  int probes = 0;
  std::function<void()> during_probe;
  // Declared before the store, whose initialiser uses it. Tests reach it directly to break writes
  // or plant damaged text.
  std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
  std::shared_ptr<FirstRunStore> store = std::make_shared<FirstRunStore>(vault);
  std::shared_ptr<FakeFirstRunServices> services = std::make_shared<FakeFirstRunServices>();
};

TEST_F(FirstRunGateTest, AnUnsealedAccountIsOfferedProtectionByWhetherItHasSavedContent) {
  // The second pass starts from the record the first one saved, so it also shows readable_content
  // going from false to true.
  for (const bool content : {false, true}) {
    SCOPED_TRACE(content);
    saved_content = content;
    auto model = make();
    EXPECT_EQ(model->refresh(true), content ? GateState::PROTECT_EXISTING : GateState::PROTECT_FRESH);
    EXPECT_EQ(model->is_new_account(), !content);
    EXPECT_EQ(model->reason(), std::nullopt);
    EXPECT_EQ(std::get<FirstRunRecord>(stored()).readable_content, content);
    EXPECT_EQ(model->admission_result(), AdmissionResult::PENDING);  // held behind the protection page
    EXPECT_FALSE(model->gate_open());
  }
}

TEST_F(FirstRunGateTest, AProbeThatCannotAnswerLeavesTheStatusUnavailable) {
  // A client that the probe cannot reach reads as a failed check.
  EXPECT_THROW(probe_has_saved_content(nullptr), core::ValueError);
  probe_fails = true;
  auto model = make();
  // A failed probe must not pass for an empty account, or an existing user would be shown the page
  // for new ones.
  EXPECT_EQ(model->refresh(true), GateState::CHECKING);
  EXPECT_EQ(model->reason(), GateReason{CheckingReason::STATUS_UNAVAILABLE});
}

TEST_F(FirstRunGateTest, WithoutASettledReadingOnlyAKnownExistingAccountProceeds) {
  auto unknown = make();
  EXPECT_EQ(unknown->refresh(false), GateState::CHECKING);
  EXPECT_EQ(unknown->reason(), GateReason{CheckingReason::STATUS_UNAVAILABLE});
  // Without a settled reading the check stops before it asks about content.
  EXPECT_EQ(probes, 0);
  auto existing = make(false);
  // An account known to exist is not kept waiting: it opens with writing enabled although its
  // stage was not read.
  EXPECT_EQ(existing->refresh(false), GateState::PROCEED);
  EXPECT_EQ(existing->reason(), std::nullopt);
  EXPECT_TRUE(existing->writes_enabled());
}

TEST_F(FirstRunGateTest, SealedAccountsOpenByTheirKeyAndRecord) {
  struct Case {
    const char* name;
    FirstRunRecord record;
    bool key_current;
    GateState gate;
    FirstRunState flow_after;
  };
  // A missing key leads to restore and leaves the record alone. With the key current, the record
  // decides: SEALING with confirmed words moves on to CHOICE, because the account turns out to be
  // sealed already, while unconfirmed words stay at SEALING so they can still be shown.
  const std::vector<Case> cases = {
      {"no key", FirstRunRecord{}, false, GateState::RESTORE_FROM_WORDS, FirstRunState::CHECKING},
      {"choice", with_flow(FirstRunState::CHOICE), true, GateState::PROTECT_FRESH, FirstRunState::CHOICE},
      {"words unconfirmed", with_flow(FirstRunState::SEALING), true, GateState::PROTECT_FRESH, FirstRunState::SEALING},
      {"words confirmed", with_flow(FirstRunState::SEALING, true), true, GateState::PROTECT_FRESH,
       FirstRunState::CHOICE},
      {"done", with_flow(FirstRunState::DONE), true, GateState::PROCEED, FirstRunState::DONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.record);
    services->current_stage = StageKind::SEALED;
    services->local_custody = {CustodyState::FULL, c.key_current};
    auto model = make(false);
    EXPECT_EQ(model->refresh(true), c.gate);
    EXPECT_TRUE(model->sealed());
    EXPECT_EQ(model->record().flow, c.flow_after);
  }
}

TEST_F(FirstRunGateTest, ARestoreGateIsHeldThroughBothDeadlines) {
  services->current_stage = StageKind::V2_READY;
  services->local_custody = {CustodyState::UK_ONLY, false};
  auto model = make(false);
  model->deadline()->readable_cached_meetings = true;
  EXPECT_EQ(model->refresh(true), GateState::RESTORE_FROM_WORDS);
  EXPECT_TRUE(model->holds_gate());
  // The model starts at 100, so these are 4, 6 and 31 seconds in: before the soft deadline, after
  // it, and after the hard one. UK_ONLY custody would otherwise fall back to read-only at 30.
  for (const double at : {104.0, 106.0, 131.0}) {
    now = at;
    EXPECT_EQ(model->admission_result(), AdmissionResult::PENDING) << at;
  }
  // Past the soft deadline a refresh runs no check.
  const int stage_reads = static_cast<int>(services->count("stage"));
  // The gate is kept as it stands; the unchanged count of stage reads shows that the services were
  // not asked.
  EXPECT_EQ(model->refresh(true), GateState::RESTORE_FROM_WORDS);
  EXPECT_EQ(static_cast<int>(services->count("stage")), stage_reads);
  EXPECT_EQ(model->route("meeting"), "restore");

  // A verified restore re-checks; with a current key it proceeds.
  services->local_custody = {CustodyState::FULL, true};
  // The second argument reports a verified restore, which forces a check even at 31 seconds, where
  // the plain refresh above ran none.
  EXPECT_EQ(model->refresh(true, true), GateState::PROCEED);
  EXPECT_TRUE(model->writes_enabled());
  // The route call made while the gate was closed left "meeting" behind. It wins over the page
  // asked for now, is used up, and the next call gets what it asks for.
  EXPECT_EQ(model->route("settings"), "meeting");  // the remembered page, once
  EXPECT_EQ(model->route("history"), "history");
}

TEST_F(FirstRunGateTest, StagesTheCheckCannotActOnAreUnsupported) {
  for (const StageKind stage : {StageKind::UPGRADE_REQUIRED, StageKind::UNKNOWN}) {
    services->current_stage = stage;
    auto model = make();
    EXPECT_EQ(model->refresh(true), GateState::CHECKING);
    // The reason is what sets this apart from a failed reading, which is also CHECKING but with
    // STATUS_UNAVAILABLE.
    EXPECT_EQ(model->reason(), GateReason{CheckingReason::UNSUPPORTED_STAGE});
  }
}

// An account the service does not offer protection to opens writable and
// is never offered it, whatever this device holds and however new it is.
TEST_F(FirstRunGateTest, AnAccountWithoutProtectionOnOpensWithoutBeingOfferedIt) {
  for (const CustodyState custody : {CustodyState::NONE, CustodyState::FULL, CustodyState::UK_ONLY}) {
    for (const bool content : {false, true}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(custody) << (content ? " with content" : " new"));
      services->current_stage = StageKind::UNAVAILABLE;
      services->local_custody = {custody, custody != CustodyState::NONE};
      saved_content = content;
      // The counter keeps running across passes, so it is cleared to judge each one alone.
      probes = 0;
      // Accounts with content come in as known to exist, the others as undecided; both must end
      // the same way.
      auto model = make(content ? std::optional<bool>(false) : std::nullopt);
      EXPECT_EQ(model->refresh(true), GateState::PROCEED);
      EXPECT_FALSE(model->reason().has_value());
      EXPECT_TRUE(model->writes_enabled());
      // The stage settles the matter before content is looked at.
      EXPECT_EQ(probes, 0);
      EXPECT_TRUE(std::holds_alternative<FirstRunLoadState>(stored())) << "nothing is recorded for it";
    }
  }
}

// A read that failed leaves a fresh binding's stage shown, which looks the
// same: it must not open the account.
TEST_F(FirstRunGateTest, AnUnavailableStageTheServiceDidNotSayOpensNothing) {
  services->current_stage = StageKind::UNAVAILABLE;
  // The only difference from the test above, where the same stage opens the account.
  services->heard_unavailable = false;
  auto model = make();
  EXPECT_EQ(model->refresh(true), GateState::CHECKING);
  EXPECT_EQ(model->reason(), GateReason{CheckingReason::UNSUPPORTED_STAGE});
  EXPECT_FALSE(model->writes_enabled());
}

TEST_F(FirstRunGateTest, ARecordThatCannotBeSavedLeavesCheckingWithAStorageFailure) {
  auto model = make();
  // Set after make(), so only the save at the end of the check fails. An offer that cannot be
  // recorded is not made.
  vault->fail_writes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_EQ(model->refresh(true), GateState::CHECKING);
  EXPECT_EQ(model->reason(), GateReason{CheckingReason::STORAGE_FAILURE});
}

TEST_F(FirstRunGateTest, ADamagedRecordFailsClosed) {
  // This text names the flow that would open a sealed account, but lacks the rest of a record. It
  // has to count as unreadable, not as done.
  vault->set_secret(std::string(custody::FIRST_RUN_STATE_PREFIX) + kFirstRunAccount, "{\"flow\":\"done\"}");
  for (const CustodyState custody : {CustodyState::NONE, CustodyState::PENDING}) {
    SCOPED_TRACE(static_cast<int>(custody));
    services->local_custody = {custody, false};
    auto model = make();
    EXPECT_EQ(model->reason(), GateReason{CheckingReason::STORAGE_FAILURE});
    EXPECT_EQ(model->refresh(true), GateState::CHECKING);
    EXPECT_EQ(model->reason(), GateReason{CheckingReason::STORAGE_FAILURE});
    // Only pending words hold the gate here; with no custody the model stays at CHECKING without
    // claiming it.
    EXPECT_EQ(model->holds_gate(), custody == CustodyState::PENDING);
    EXPECT_FALSE(model->writes_enabled());
    EXPECT_EQ(model->record(), FirstRunRecord{});  // never replaced by a default in the vault
    // Compares the raw text, so a rewrite would show even if it loaded the same way.
    EXPECT_EQ(vault->get_secret(std::string(custody::FIRST_RUN_STATE_PREFIX) + kFirstRunAccount)->text(),
              "{\"flow\":\"done\"}");
    // A retry does not write over it either.
    EXPECT_EQ(model->retry(true), GateState::CHECKING);
    // Still UNREADABLE after both a refresh and a retry, so neither replaced the damaged text with
    // a new record.
    EXPECT_EQ(std::get<FirstRunLoadState>(stored()), FirstRunLoadState::UNREADABLE);
  }
}

TEST_F(FirstRunGateTest, ACheckVoidedByARetryOrCloseCommitsNothing) {
  auto model = make();
  // The model is closed while the probe is running, so its answer arrives too late to be used.
  during_probe = [&] { model->close(); };
  EXPECT_EQ(model->refresh(true), GateState::CHECKING);
  // The probe did answer, but that answer is dropped: the account stays undecided.
  EXPECT_EQ(model->is_new_account(), std::nullopt);
  EXPECT_FALSE(model->gate_open());

  auto replaced = make();
  // A copy shares its state with the original, so a retry through one voids a check running in the
  // other.
  FirstRunProtection other = *replaced;  // the host's copy, retried meanwhile
  during_probe = [&] {
    during_probe = nullptr;
    other.retry(true);
  };
  EXPECT_EQ(replaced->refresh(true), GateState::CHECKING);
  EXPECT_EQ(replaced->is_new_account(), std::nullopt);
}

TEST_F(FirstRunGateTest, AnotherSignedInAccountMakesTheModelStale) {
  auto model = make();
  // Changed after make(), so the model still belongs to the first account while another is signed
  // in.
  current = kFirstRunOther;
  EXPECT_EQ(model->refresh(true), GateState::CHECKING);
  EXPECT_FALSE(model->gate_open());
  EXPECT_FALSE(model->protection_eligible());
  // Nothing was saved for the first account while the second was signed in.
  EXPECT_EQ(std::get<FirstRunLoadState>(stored()), FirstRunLoadState::ABSENT);
}

TEST_F(FirstRunGateTest, ANewAccountPastTheSoftDeadlineFailsTheCheckForTheAttempt) {
  auto model = make();
  // Exactly 5 seconds after the start: reaching the soft deadline already counts as passing it.
  now += 5.0;
  EXPECT_EQ(model->admission_result(), AdmissionResult::CHECK_FAILED);
  // The failure opens the gate read-only, so the user gets in but cannot write.
  EXPECT_EQ(model->refresh(true), GateState::READ_ONLY_FALLBACK);
  EXPECT_EQ(model->reason(), GateReason{GateFailure::CHECK_FAILED});
  EXPECT_TRUE(model->read_only());
  EXPECT_TRUE(model->gate_open());
  // Even when a later check finishes, the attempt stays failed.
  EXPECT_EQ(model->refresh(true), GateState::READ_ONLY_FALLBACK);
  EXPECT_EQ(model->admission_result(), AdmissionResult::CHECK_FAILED);
  // A retry gives a fresh budget.
  EXPECT_EQ(model->retry(true), GateState::PROTECT_FRESH);
  EXPECT_EQ(model->deadline()->generation, 1);
  EXPECT_EQ(model->admission_result(), AdmissionResult::PENDING);
}

TEST_F(FirstRunGateTest, AnExistingAccountFallsBackAtTheHardDeadlineByItsCustody) {
  struct Case {
    WordsCustodyKind custody;
    AdmissionResult at_hard;
  };
  // At 30 seconds NONE and FULL open writable, UK_ONLY opens read-only, and PENDING goes on
  // waiting, since its words are still unconfirmed.
  for (const Case& c : {Case{WordsCustodyKind::NONE, AdmissionResult::WRITABLE},
                        Case{WordsCustodyKind::FULL, AdmissionResult::WRITABLE},
                        Case{WordsCustodyKind::UK_ONLY, AdmissionResult::READ_ONLY},
                        Case{WordsCustodyKind::PENDING, AdmissionResult::PENDING}}) {
    SCOPED_TRACE(to_token(c.custody));
    ProtectionDeadline deadline(kFirstRunAccount, [this] { return now; });
    // No matching accepted_generation is set, so the soft deadline alone admits nobody and the
    // hard one decides.
    deadline.generation = 3;
    deadline.custody_kind = c.custody;
    EXPECT_EQ(deadline.admission(now + 5, false, c.custody), AdmissionResult::PENDING);
    // At 29.9 seconds nothing is decided; at 30 exactly the limit applies.
    EXPECT_EQ(deadline.admission(now + 29.9, false, c.custody), AdmissionResult::PENDING);
    EXPECT_EQ(deadline.admission(now + 30, false, c.custody), c.at_hard);
    if (c.at_hard == AdmissionResult::READ_ONLY) {
      // Final for the attempt, even for a later writable-less verdict.
      EXPECT_EQ(deadline.admission(now + 31, false, WordsCustodyKind::FULL), AdmissionResult::READ_ONLY);
      // Full custody alone does not lift the read-only result, but an explicit WRITABLE verdict
      // does.
      EXPECT_EQ(deadline.admission(now + 31, false, WordsCustodyKind::FULL, AdmissionResult::WRITABLE),
                AdmissionResult::WRITABLE);
    }
  }
  ProtectionDeadline accepted(kFirstRunAccount, [this] { return now; });
  // Equal numbers mean the current attempt has been accepted. That opens it writable at the soft
  // deadline, even for UK_ONLY, which would otherwise get read-only at 30 seconds.
  accepted.generation = accepted.accepted_generation = 2;
  EXPECT_EQ(accepted.admission(now + 4.9, false, WordsCustodyKind::UK_ONLY), AdmissionResult::PENDING);
  EXPECT_EQ(accepted.admission(now + 5, false, WordsCustodyKind::UK_ONLY), AdmissionResult::WRITABLE);
  // Acceptance is not enough by itself: when the load is not readable, the same moment gives
  // PENDING.
  accepted.load_readable = false;
  EXPECT_EQ(accepted.admission(now + 5, false, WordsCustodyKind::UK_ONLY), AdmissionResult::PENDING);
}

TEST_F(FirstRunGateTest, RouteRemembersThePageBehindAClosedGate) {
  auto model = make();
  model->refresh(true);
  ASSERT_EQ(model->gate(), GateState::PROTECT_FRESH);
  EXPECT_EQ(model->route("meeting"), "protection");
  // Kept so that route() can return to this page once the gate opens, as the restore test shows.
  EXPECT_EQ(model->pending_page(), "meeting");
}

TEST_F(FirstRunGateTest, ARemainingTotalMarksContentAsReadable) {
  auto model = make();
  ASSERT_EQ(model->refresh(true), GateState::PROTECT_FRESH);
  // Zero remaining is no sign of content, so the offer for a new account stands.
  model->observe_remaining(0);
  EXPECT_EQ(model->gate(), GateState::PROTECT_FRESH);
  // Seven remaining means readable content exists after all. The offer changes without another
  // check, and the finding is saved so that a later model starts from it.
  model->observe_remaining(7);
  EXPECT_EQ(model->gate(), GateState::PROTECT_EXISTING);
  EXPECT_TRUE(std::get<FirstRunRecord>(stored()).readable_content);
}

TEST_F(FirstRunGateTest, SettingsCompletionSendsAnUnsealedAccountToSettings) {
  services->current_stage = StageKind::MIGRATING;
  // The device holds full custody while the stage is still MIGRATING, so sealing is left to be
  // completed from the settings page.
  services->verdict = LocalVerdict{CustodyState::FULL, true, false};
  auto model = make(false);
  model->deadline()->readable_cached_meetings = true;
  EXPECT_EQ(model->refresh(true), GateState::READ_ONLY_FALLBACK);
  EXPECT_TRUE(model->settings_completion_available());
  EXPECT_FALSE(model->holds_gate());
  // The gate is open read-only, so the page asked for is returned instead of the protection page.
  EXPECT_EQ(model->route("settings"), "settings");
}

TEST_F(FirstRunGateTest, AnOrganisationBlockMakesTheAccountIneligible) {
  services->organisation_blocked = true;
  auto model = make(true);
  // No refresh runs first: the block counts without a check, even for an account known to be new.
  EXPECT_FALSE(model->protection_eligible());
}

}  // namespace
}  // namespace elvarin::sealing
