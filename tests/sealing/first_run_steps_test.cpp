// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The protection steps after the gate: words, their acknowledgement,
// sealing and the recovery-copy choice; a server that refuses sealing,
// words whose acknowledgement cannot be saved, a sealing run cancelled
// while it holds the action lock, and a process killed at each write of
// the first-run record.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "first_run_fixture.h"
#include "sealing/first_run_protection.h"
#include "security/key_vault_error.h"
#include "support/child_process.h"
#include "support/file_vault.h"
#include "support/kill_switch.h"
#include "support/temp_dir.h"

namespace elvarin::sealing {
namespace {

using custody::CustodyState;
using custody::EnrolmentOutcome;
using custody::FirstRunState;
using custody::SpareKeyState;

// Drives the protection model from a new account's words to the end of the recovery-copy choice,
// over a real record store and faked services. A test usually goes through on_protect_page(), then
// prepare(), which records SEALING and yields a handle, then confirm_and_seal(), which moves the
// record to CHOICE, and last spare_key_action() and finish_receipt(). The fixture's vault, store
// and services are shared by the models a test makes, so a second model meets what the first one
// left. Tests compare two views: stored() for what would survive a restart, and the model's
// gate(), reason() and record() for what is held in memory.
class FirstRunStepsTest : public ::testing::Test {
 protected:
  // Passing a store replaces the fixture's own, as the kill test does with a file vault. The
  // callbacks capture the fixture and read its fields when called, so a test can change them after
  // the model exists, but the model must not outlive the fixture. The deadline's clock stands at
  // zero, so no time passes during a test.
  std::unique_ptr<FirstRunProtection> make(std::shared_ptr<FirstRunStore> over = nullptr) {
    FirstRunCollaborators c;
    c.services = services;
    c.store = over ? over : store;
    c.current_account = [this] { return current; };
    c.content_probe = [this](const std::shared_ptr<api::ElvarinClient>&) { return saved_content; };
    c.deadline = std::make_shared<ProtectionDeadline>(kFirstRunAccount, [] { return 0.0; });
    return std::make_unique<FirstRunProtection>(kFirstRunAccount, std::move(c));
  }
  // A new account on the protection page.
  std::unique_ptr<FirstRunProtection> on_protect_page() {
    auto model = make();
    // saved_content decides which page is expected, so a test that needs readable content sets it
    // before calling this.
    EXPECT_EQ(model->refresh(true), saved_content ? GateState::PROTECT_EXISTING : GateState::PROTECT_FRESH);
    return model;
  }
  // Copies the handle out of the local result, so it stays valid after the return. When prepare()
  // answers with a reason instead of a handle, the test is marked failed and null comes back.
  std::shared_ptr<EnrolmentHandle> prepared(FirstRunProtection& model) {
    auto prepared = model.prepare();
    auto* handle = std::get_if<std::shared_ptr<EnrolmentHandle>>(&prepared);
    EXPECT_NE(handle, nullptr);
    return handle ? *handle : nullptr;
  }
  // Reads the store afresh and not the model. std::get throws if the record is absent or
  // unreadable, so a record must have been saved first.
  FirstRunRecord stored() const { return std::get<FirstRunRecord>(store->load(kFirstRunAccount)); }

  std::optional<std::string> current = std::string(kFirstRunAccount);
  bool saved_content = false;
  std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
  // Built from vault, which therefore has to be declared above it: members are initialised in the
  // order of declaration.
  std::shared_ptr<FirstRunStore> store = std::make_shared<FirstRunStore>(vault);
  std::shared_ptr<FakeFirstRunServices> services = std::make_shared<FakeFirstRunServices>();
};

TEST_F(FirstRunStepsTest, AFreshAccountIsProtectedSealedAndFinishesItsChoice) {
  auto model = on_protect_page();
  EXPECT_EQ(model->resume_words(), WordsResume::CREATE);
  const auto handle = prepared(*model);
  // prepare() saves SEALING before the words are confirmed, so a restart at this point finds that
  // words were under way.
  EXPECT_EQ(stored().flow, FirstRunState::SEALING);
  EXPECT_TRUE(model->words_intent());
  EXPECT_TRUE(model->holds_gate());

  // One call confirms the enrolment, stores the acknowledgement and runs the sealing to its end.
  // The counts below show that none of these service steps ran twice.
  EXPECT_EQ(model->confirm_and_seal(handle, true), FirstRunProtection::StepResult{true});
  EXPECT_EQ(stored().flow, FirstRunState::CHOICE);
  EXPECT_TRUE(stored().words_confirmed);
  EXPECT_EQ(services->current_stage, StageKind::V2_READY);
  for (const char* step : {"start_sealing", "seal_account", "mark_sealed_v2_ready", "record_backup_ack"}) {
    EXPECT_EQ(services->count(step), 1u) << step;
  }

  // The next check shows the choice on the protection page.
  EXPECT_EQ(model->refresh(true), GateState::PROTECT_FRESH);
  FakeRecoveryCopy copy;
  // Declining goes straight to DONE without a receipt and without a call to the recovery-copy
  // service. The consent is stored as false, an answer given, and not left null.
  EXPECT_EQ(model->spare_key_action(&copy, false), std::nullopt);
  EXPECT_TRUE(copy.calls.empty());
  EXPECT_EQ(model->gate(), GateState::PROCEED);
  const FirstRunRecord done = stored();
  EXPECT_EQ(done.flow, FirstRunState::DONE);
  EXPECT_EQ(done.consent, false);
  EXPECT_TRUE(done.completed);
}

TEST_F(FirstRunStepsTest, ExistingCustodyIsRevealedNeverEnrolledAgain) {
  struct Case {
    WordsCustodyKind kind;
    WordsResume resume;
  };
  for (const Case& c :
       {Case{WordsCustodyKind::PENDING, WordsResume::REVEAL}, Case{WordsCustodyKind::FULL, WordsResume::REVEAL},
        Case{WordsCustodyKind::UK_ONLY, WordsResume::UNAVAILABLE},
        Case{WordsCustodyKind::UNREADABLE, WordsResume::LOCAL_FAILURE}}) {
    SCOPED_TRACE(to_token(c.kind));
    auto model = on_protect_page();
    // Set after the page was reached, so prepare() has to look at the custody itself and cannot
    // rely on what the refresh saw.
    services->words = WordsCustody{c.kind};
    EXPECT_EQ(model->prepare(), FirstRunProtection::PrepareResult{c.resume});
    // The services are shared by all four cases, so the count must still be zero after the last
    // one.
    EXPECT_EQ(services->count("enrol"), 0u);
  }
}

TEST_F(FirstRunStepsTest, AnUnconfirmedOrForeignConfirmationChangesNothing) {
  auto model = on_protect_page();
  const auto handle = prepared(*model);
  const FirstRunRecord before = stored();
  EXPECT_EQ(model->confirm_and_seal(handle, false), FirstRunProtection::StepResult{false});
  // The handle belongs to another account. Like the missing confirmation above, it gives a plain
  // false, with no service call and no change to the record.
  EXPECT_EQ(model->confirm_and_seal(std::make_shared<TestEnrolmentHandle>(kFirstRunOther), true),
            FirstRunProtection::StepResult{false});
  EXPECT_EQ(services->count("confirm"), 0u);
  EXPECT_EQ(stored(), before);
}

TEST_F(FirstRunStepsTest, AFailedConfirmationLeavesSealingWithItsOutcome) {
  auto model = on_protect_page();
  const auto handle = prepared(*model);
  services->confirmation = EnrolmentOutcome::RECORD_CHANGED;
  // The outcome reaches the caller twice, as the result and as the model's reason. The record
  // stays at SEALING and not ERROR, because the words were never confirmed.
  EXPECT_EQ(model->confirm_and_seal(handle, true), FirstRunProtection::StepResult{EnrolmentOutcome::RECORD_CHANGED});
  EXPECT_EQ(stored().flow, FirstRunState::SEALING);
  EXPECT_EQ(model->reason(), GateReason{EnrolmentOutcome::RECORD_CHANGED});
  EXPECT_EQ(model->gate(), GateState::CHECKING);
}

TEST_F(FirstRunStepsTest, WordsWhoseAcknowledgementCannotBeSavedAreNotConfirmed) {
  auto model = on_protect_page();
  const auto handle = prepared(*model);
  services->ack_storable = false;
  // The acknowledgement has to be stored before the words count as confirmed and before sealing
  // starts; sealing first could lock an account whose words nobody is known to have kept.
  EXPECT_EQ(model->confirm_and_seal(handle, true), FirstRunProtection::StepResult{AcknowledgeOutcome::STORAGE_FAILURE});
  EXPECT_FALSE(stored().words_confirmed);
  EXPECT_EQ(services->count("start_sealing"), 0u);

  // The record itself cannot be written: the words stay unconfirmed too.
  services->ack_storable = true;
  auto again = on_protect_page();
  // Makes prepare() enrol again and return a handle. With words pending or complete it would
  // answer REVEAL, and prepared() would fail.
  services->words = WordsCustody{WordsCustodyKind::NONE};
  const auto second = prepared(*again);
  // Armed after prepare(), which has to write SEALING itself. From here the first write to fail is
  // the one for the confirmed words.
  vault->fail_writes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_EQ(again->confirm_and_seal(second, true), FirstRunProtection::StepResult{false});
  vault->fail_writes(nullptr);
  EXPECT_FALSE(stored().words_confirmed);
  EXPECT_EQ(again->reason(), GateReason{CheckingReason::STORAGE_FAILURE});
}

TEST_F(FirstRunStepsTest, AnIneligibleStartIsReturnedAndFailsTheProtection) {
  SealingActions refused;
  refused.copy_key = std::string(kSealingIneligibleCopyKey);
  services->start_result = refused;
  // Must come before on_protect_page(), which picks the expected page from it. It is also what
  // allows the read-only fallback below.
  saved_content = true;
  auto model = on_protect_page();
  const auto handle = prepared(*model);
  const auto result = model->confirm_and_seal(handle, true);
  // Stops the test before std::get, which would throw on another alternative.
  ASSERT_TRUE(std::holds_alternative<SealingActions>(result));
  EXPECT_EQ(std::get<SealingActions>(result).copy_key, kSealingIneligibleCopyKey);
  // The words were confirmed: protection failed, content stays readable.
  EXPECT_EQ(stored().flow, FirstRunState::ERROR);
  // read_only can be stored because the record also has readable content. The same failure without
  // content ends at CHECKING, as the next test shows.
  EXPECT_TRUE(stored().read_only);
  EXPECT_EQ(model->reason(), GateReason{GateFailure::PROTECTION_FAILED});
  EXPECT_EQ(model->gate(), GateState::READ_ONLY_FALLBACK);
  EXPECT_TRUE(model->read_only());
}

TEST_F(FirstRunStepsTest, AServerThatRefusesSealingEndsInAFailureTheNextCheckResumes) {
  services->seal_refused = true;
  auto model = on_protect_page();
  const auto handle = prepared(*model);
  EXPECT_EQ(model->confirm_and_seal(handle, true), FirstRunProtection::StepResult{false});
  // start_sealing had already moved the stage on before seal_account was refused, so the server is
  // left halfway and the retry has to continue from there.
  EXPECT_EQ(services->current_stage, StageKind::MIGRATING);
  EXPECT_EQ(stored().flow, FirstRunState::ERROR);
  EXPECT_EQ(model->reason(), GateReason{GateFailure::PROTECTION_FAILED});
  EXPECT_EQ(model->gate(), GateState::CHECKING);  // nothing readable: no read-only fallback

  // After a retry, "protect" resumes from the bound acknowledgement, not
  // from new words.
  services->seal_refused = false;
  EXPECT_EQ(model->retry(true), GateState::PROTECT_FRESH);
  EXPECT_TRUE(model->record().words_confirmed);
  // Needs no handle: the confirmed words and their stored acknowledgement are enough. The counts
  // show one enrolment for the whole test and two sealing attempts, the refused one and this one.
  EXPECT_EQ(model->resume_sealing(), (std::variant<bool, SealingActions>{true}));
  EXPECT_EQ(services->count("enrol"), 1u);
  EXPECT_EQ(services->count("seal_account"), 2u);
  EXPECT_EQ(stored().flow, FirstRunState::CHOICE);
}

TEST_F(FirstRunStepsTest, AConfirmationWithoutABoundAcknowledgementIsShownUnconfirmed) {
  FirstRunRecord claimed;
  claimed.flow = FirstRunState::SEALING;
  claimed.words_confirmed = true;
  store->save(kFirstRunAccount, claimed);
  services->local_custody = {CustodyState::FULL, true};
  services->words = FakeFirstRunServices::full_words();
  // The acknowledgement names key-old, which is not the key of the words held, so it does not
  // prove that these words were kept.
  services->ack = custody::BackupAck{kFirstRunAccount, "key-old", 1, std::nullopt};
  auto model = make();
  model->refresh(true);
  // refresh() drops the claim from the model and falls back to CHECKING, while the stored record
  // keeps it. Sealing must not start on a confirmation that nothing backs.
  EXPECT_FALSE(model->record().words_confirmed);
  EXPECT_EQ(model->record().flow, FirstRunState::CHECKING);
  EXPECT_TRUE(stored().words_confirmed);  // in memory only
  EXPECT_EQ(services->count("start_sealing"), 0u);
}

TEST_F(FirstRunStepsTest, ConfirmingExistingWordsChecksTheirKey) {
  services->local_custody = {CustodyState::FULL, true};
  services->words = FakeFirstRunServices::full_words("key-1");
  auto model = on_protect_page();
  // The caller names the key whose words were shown. Another key, or none as in the next call, is
  // CUSTODY_CHANGED, so a confirmation cannot be credited to words the user did not see.
  EXPECT_EQ(model->confirm_existing_backup(true, std::string("key-2")),
            FirstRunProtection::StepResult{AcknowledgeOutcome::CUSTODY_CHANGED});
  EXPECT_EQ(model->confirm_existing_backup(true), FirstRunProtection::StepResult{AcknowledgeOutcome::CUSTODY_CHANGED});
  // The key now matches but the words are no longer current, which is reported as NOT_CURRENT and
  // not as a changed custody.
  services->words.current = false;
  EXPECT_EQ(model->confirm_existing_backup(true, std::string("key-1")),
            FirstRunProtection::StepResult{AcknowledgeOutcome::NOT_CURRENT});
  services->words.current = true;
  // With matching, current words the call also runs the sealing, so the record arrives at CHOICE
  // without a new enrolment.
  EXPECT_EQ(model->confirm_existing_backup(true, std::string("key-1")), FirstRunProtection::StepResult{true});
  EXPECT_EQ(stored().flow, FirstRunState::CHOICE);
  EXPECT_EQ(services->count("enrol"), 0u);
}

TEST_F(FirstRunStepsTest, TheRecoveryCopyChoiceNeverInventsConsentAndAlwaysOpens) {
  // Saves a fresh CHOICE record with no consent and makes a new model, so a block does not inherit
  // the answer of the one before it. The stage and custody are set to match a sealed account.
  const auto sealed_in_choice = [&] {
    FirstRunRecord choice;
    choice.flow = FirstRunState::CHOICE;
    choice.words_confirmed = true;
    store->save(kFirstRunAccount, choice);
    services->current_stage = StageKind::V2_READY;
    services->local_custody = {CustodyState::FULL, true};
    auto model = make();
    EXPECT_EQ(model->refresh(true), GateState::PROTECT_FRESH);
    return model;
  };
  {
    SCOPED_TRACE("accept, unconfirmed, then retried");
    auto model = sealed_in_choice();
    FakeRecoveryCopy copy;
    copy.turn_on_state = SpareKeyState::UNCONFIRMED;
    // The user accepted but the service could not confirm it. The consent is kept, the flow
    // becomes UNKNOWN_OUTCOME, and the gate opens anyway: a doubtful copy must not shut the user
    // out.
    EXPECT_EQ(model->spare_key_action(&copy, true)->state, SpareKeyState::UNCONFIRMED);
    EXPECT_EQ(stored().flow, FirstRunState::UNKNOWN_OUTCOME);
    EXPECT_EQ(stored().consent, true);
    EXPECT_EQ(model->gate(), GateState::PROCEED);
    copy.status_state = SpareKeyState::UNCONFIRMED;
    copy.turn_on_state = SpareKeyState::ACTIVE;
    // No new answer is passed, so the stored consent is used. The model asks for the status first
    // and turns the copy on again only after that comes back unconfirmed, which gives the call
    // order checked below.
    EXPECT_EQ(model->spare_key_action(&copy, std::nullopt)->state, SpareKeyState::ACTIVE);
    EXPECT_EQ(copy.calls, (std::vector<std::string>{"turn_on", "status", "turn_on"}));
    EXPECT_EQ(stored().flow, FirstRunState::RECEIPT);
    model->finish_receipt();
    EXPECT_EQ(stored().flow, FirstRunState::DONE);
    EXPECT_TRUE(stored().completed);
  }
  {
    SCOPED_TRACE("a service that raises");
    auto model = sealed_in_choice();
    FakeRecoveryCopy copy;
    copy.raises = true;
    // The exception does not leave the model. The request may have taken effect before it was
    // raised, so the outcome is recorded as unknown and not as failed.
    EXPECT_EQ(model->spare_key_action(&copy, true), std::nullopt);
    EXPECT_EQ(stored().flow, FirstRunState::UNKNOWN_OUTCOME);
    EXPECT_EQ(model->gate(), GateState::PROCEED);
  }
  {
    SCOPED_TRACE("no service");
    auto model = sealed_in_choice();
    EXPECT_EQ(model->spare_key_action(nullptr, true), std::nullopt);
    EXPECT_EQ(stored().flow, FirstRunState::ERROR);
    // The user said yes, but there was no service to carry it out, so no consent is recorded. The
    // flow is ERROR, not UNKNOWN_OUTCOME, since nothing was sent.
    EXPECT_EQ(stored().consent, std::nullopt);
    EXPECT_EQ(model->gate(), GateState::PROCEED);
  }
  {
    SCOPED_TRACE("receipt outside its flow");
    auto model = sealed_in_choice();
    // Does nothing unless the flow is RECEIPT; otherwise this call would complete an account that
    // has not answered yet.
    model->finish_receipt();
    EXPECT_EQ(stored().flow, FirstRunState::CHOICE);
  }
}

// A quit waiting on the custody action lock is not held for the whole
// sealing run: cancelling the owner run ends it, and the lock is free.
TEST_F(FirstRunStepsTest, ACancelledSealingRunReleasesTheActionLock) {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool cancelled = false;
  // Stands in for a long sealing run: it announces that it has started, then blocks until
  // cancelled. The wait releases the test's own mutex but not the action lock, which the worker
  // keeps holding.
  services->seal_run = [&] {
    std::unique_lock lock(mutex);
    running = true;
    changed.notify_all();
    changed.wait(lock, [&] { return cancelled; });
    return SealingActions{};  // paused: the stage stays migrating
  };
  auto model = on_protect_page();
  const auto handle = prepared(*model);
  FirstRunProtection::StepResult result;
  std::thread worker([&] { result = model->confirm_and_seal(handle, true); });
  {
    std::unique_lock lock(mutex);
    // Waits until the worker is inside the run, so the lock check below cannot happen too early.
    // The predicate also covers a notification sent before this wait began.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return running; }));
  }
  // The lock is recursive, so this tells something only because it is tried from a thread other
  // than the worker that owns it.
  EXPECT_FALSE(services->lock.try_lock());  // held across the run
  // Closing has to come before the cancellation. The other way round, the worker could see the run
  // fail while the model was still open and record an ERROR.
  model->close();                           // the quit voids the model
  {
    std::lock_guard lock(mutex);
    cancelled = true;  // and cancels its owners without the lock
  }
  changed.notify_all();
  // Blocks until the worker has let go of the lock; a sealing run that kept it would hang the test
  // here.
  std::unique_lock<std::recursive_mutex> quit(services->lock);  // then waits for the lock
  quit.unlock();
  // The worker writes result, so it may be read only after the join.
  worker.join();
  EXPECT_EQ(result, FirstRunProtection::StepResult{false});
  // Closed: the failure after cancellation writes nothing.
  EXPECT_EQ(stored().flow, FirstRunState::SEALING);
  EXPECT_TRUE(stored().words_confirmed);
}

// A process killed at each write of the first-run record, anywhere from
// the words to the end of the choice, leaves a record the next start reads
// and finishes from.
TEST_F(FirstRunStepsTest, AProcessKilledAtEachRecordWriteLeavesAResumableRecord) {
  test_support::TempDir temp;
  // Runs from the first refresh to the receipt and returns 0 when the flow ends at DONE, which
  // becomes the child's exit status. It needs services without words, or prepare() would not
  // return a handle and std::get would throw.
  const auto whole_flow = [&] {
    auto model = make(std::make_shared<FirstRunStore>(std::make_shared<test_support::FileVault>(temp.path())));
    model->refresh(true);
    const auto prepared_words = model->prepare();
    const auto handle = std::get<std::shared_ptr<EnrolmentHandle>>(prepared_words);
    model->confirm_and_seal(handle, true);
    model->refresh(true);
    FakeRecoveryCopy copy;
    model->spare_key_action(&copy, true);
    model->finish_receipt();
    return model->record().flow == FirstRunState::DONE ? 0 : 1;
  };
  // Clears the file vault and replaces the fake server together, so that no round sees the
  // enrolment or sealing of an earlier one. make() picks up the new services because it reads the
  // field when called.
  const auto reset = [&] {
    std::filesystem::remove_all(temp.path());
    services = std::make_shared<FakeFirstRunServices>();
  };
  reset();
  test_support::KillSwitch::arm(0);
  ASSERT_EQ(test_support::run_in_child(whole_flow), 0);
  // Runs the flow once more in the parent, since the ticks counted in the child were lost with
  // that process. Arming with 0 counts the writes without killing.
  const long writes = [&] {
    reset();
    test_support::KillSwitch::arm(0);
    whole_flow();
    return test_support::KillSwitch::ticks();
  }();
  // Guards the loop below, which would pass without testing anything if no writes were counted.
  ASSERT_GE(writes, 5);
  for (long kill_at = 1; kill_at <= writes; ++kill_at) {
    SCOPED_TRACE("killed at write " + std::to_string(kill_at));
    reset();
    ASSERT_EQ(test_support::run_in_child([&] {
                // Armed inside the child, so the kill cannot reach the parent.
                test_support::KillSwitch::arm(kill_at);
                return whole_flow();
              }),
              test_support::KillSwitch::kKilledStatus);
    // The parent is still armed from the counting run and may now write to a file vault itself.
    test_support::KillSwitch::disarm();
    auto after_store = std::make_shared<FirstRunStore>(std::make_shared<test_support::FileVault>(temp.path()));
    const FirstRunLoad loaded = after_store->load(kFirstRunAccount);
    ASSERT_NE(loaded, FirstRunLoad{FirstRunLoadState::UNREADABLE});
    // A kill at the first write leaves no entry, which is read as a default record at CHECKING.
    const FirstRunRecord record =
        std::holds_alternative<FirstRunRecord>(loaded) ? std::get<FirstRunRecord>(loaded) : FirstRunRecord{};
    // The parent's services stand for the server: what the child reached
    // there is gone, so replay it from the record.
    if (record.words_confirmed) {
      services->words = FakeFirstRunServices::full_words();
      services->local_custody = {CustodyState::FULL, true};
      // The acknowledgement must name the key of the words above; with another key refresh() would
      // drop the confirmation and the flow could not resume.
      services->ack = custody::BackupAck{kFirstRunAccount, "key-1", 2, std::nullopt};
    }
    // A flow beyond SEALING was written after the server had finished sealing. A record at CHOICE,
    // for example, needs V2_READY here, while one at SEALING keeps the stage of the fresh
    // services.
    if (record.flow != FirstRunState::CHECKING && record.flow != FirstRunState::SEALING) {
      services->current_stage = StageKind::V2_READY;
    }
    auto model = make(after_store);
    const GateState gate = model->refresh(true);
    if (record.flow == FirstRunState::DONE) {
      EXPECT_EQ(gate, GateState::PROCEED);
      continue;
    }
    if (record.flow == FirstRunState::SEALING && !record.words_confirmed) {
      EXPECT_TRUE(model->holds_gate());  // the words still need confirming
    }
    // CHECKING would leave the user waiting with no page to continue from, so any other gate is
    // accepted.
    EXPECT_NE(gate, GateState::CHECKING) << to_token(gate);
  }
}

}  // namespace
}  // namespace elvarin::sealing
