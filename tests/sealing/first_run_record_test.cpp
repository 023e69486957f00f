// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The first-run record's stored form, its store over a vault (failing,
// damaged, and a process killed at each durable step of a flow), and the
// first-run copy lookups.
#include "sealing/first_run_record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "custody/entry_names.h"
#include "custody/recovery_copy_state_error.h"
#include "sealing/first_run_copy.h"
#include "security/in_memory_vault.h"
#include "security/key_vault_error.h"
#include "support/child_process.h"
#include "support/fault_vault.h"
#include "support/file_vault.h"
#include "support/kill_switch.h"
#include "support/temp_dir.h"

namespace elvarin::sealing {
namespace {

using custody::FirstRunState;
using custody::RecoveryCopyStateError;

// Checks the first-run record in three layers: its exact stored text, the store that keeps it in a
// vault under one entry for each account, and the wording shown during the first run. The record
// tests pin encode() and decode() against a literal text and a list of damaged ones. The store
// tests then drive save() and load() over a vault that can be told to fail, and over a file vault
// whose process is killed partway. The copy tests read fixed keys and need no vault.
constexpr const char* kAccount = "0190b5a8-7b1e-7c3d-9f00-000000000001";
// Compact JSON with the keys in alphabetical order and no spaces. Tests compare it byte for byte,
// so a changed key order, added whitespace or a new member breaks them.
const std::string kDefaultText =
    R"({"completed":false,"consent":null,"flow":"checking","read_only":false,"readable_content":false,)"
    R"("version":1,"words_confirmed":false})";

// The vault entry name is the prefix followed by the account id. Tests use it to read or damage
// the stored text behind the store's back.
std::string entry() { return std::string(custody::FIRST_RUN_STATE_PREFIX) + kAccount; }

TEST(FirstRunRecordTest, TheDefaultRecordHasItsFixedStoredForm) {
  EXPECT_EQ(FirstRunRecord{}.encode(), kDefaultText);
  // The two literals join without a separator: 95 characters in the first and 36 in the second
  // make 131.
  EXPECT_EQ(kDefaultText.size(), 131u);
  EXPECT_EQ(FirstRunRecord::decode(kDefaultText), FirstRunRecord{});
}

TEST(FirstRunRecordTest, EveryFlowAndConsentRoundTrips) {
  // Eight flows times three consent values give 24 records. An unset consent has to come back
  // unset and not as false, because "not asked yet" and "declined" are different answers.
  for (const FirstRunState flow :
       {FirstRunState::CHECKING, FirstRunState::CHOICE, FirstRunState::SEALING, FirstRunState::UPLOADING_CAPSULE,
        FirstRunState::RECEIPT, FirstRunState::DONE, FirstRunState::ERROR, FirstRunState::UNKNOWN_OUTCOME}) {
    for (const std::optional<bool> consent :
         {std::optional<bool>{}, std::optional<bool>{true}, std::optional<bool>{false}}) {
      FirstRunRecord record;
      record.flow = flow;
      record.consent = consent;
      // A record may be completed exactly when its flow is DONE, so this follows the flow; a fixed
      // value would make some of the 24 records invalid.
      record.completed = flow == FirstRunState::DONE;
      // read_only is accepted only together with readable_content, so both are set here.
      record.readable_content = true;
      record.read_only = true;
      record.words_confirmed = true;
      SCOPED_TRACE(record.encode());
      EXPECT_EQ(FirstRunRecord::decode(record.encode()), record);
    }
  }
}

TEST(FirstRunRecordTest, EveryDefectIsRefused) {
  // Four groups of defects: texts that are not the expected object, members added or left out,
  // values of the wrong type or outside their set (version true or 1.0 is not the integer 1), and
  // well-formed records that break a rule between fields. The text with "completed" twice has
  // seven members, as a valid one does, so counting members would not expose it. The last text is
  // valid JSON behind 3000 spaces and is refused as well.
  const std::vector<std::string> texts = {
      "",
      "not json",
      "[]",
      "{}",
      R"({"completed":false,"consent":null,"flow":"checking","read_only":false,"readable_content":false,"version":1,"words_confirmed":false,"extra":1})",
      R"({"completed":false,"consent":null,"flow":"checking","read_only":false,"readable_content":false,"version":1})",
      R"({"completed":false,"consent":null,"flow":"checking","read_only":false,"readable_content":false,"version":true,"words_confirmed":false})",
      R"({"completed":false,"consent":null,"flow":"checking","read_only":false,"readable_content":false,"version":2,"words_confirmed":false})",
      R"({"completed":false,"consent":null,"flow":"checking","read_only":false,"readable_content":false,"version":1.0,"words_confirmed":false})",
      R"({"completed":false,"consent":1,"flow":"checking","read_only":false,"readable_content":false,"version":1,"words_confirmed":false})",
      R"({"completed":false,"consent":null,"flow":"sealed","read_only":false,"readable_content":false,"version":1,"words_confirmed":false})",
      R"({"completed":false,"consent":null,"flow":null,"read_only":false,"readable_content":false,"version":1,"words_confirmed":false})",
      R"({"completed":0,"consent":null,"flow":"checking","read_only":false,"readable_content":false,"version":1,"words_confirmed":false})",
      R"({"completed":false,"consent":null,"flow":"checking","read_only":true,"readable_content":false,"version":1,"words_confirmed":false})",
      R"({"completed":false,"consent":null,"flow":"done","read_only":false,"readable_content":false,"version":1,"words_confirmed":false})",
      R"({"completed":true,"consent":null,"flow":"choice","read_only":false,"readable_content":false,"version":1,"words_confirmed":false})",
      R"({"completed":false,"completed":false,"consent":null,"flow":"checking","read_only":false,"readable_content":false,"version":1})",
      std::string(3000, ' ') + kDefaultText,
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 120));
    try {
      FirstRunRecord::decode(text);
      ADD_FAILURE() << "decoded";
    } catch (const RecoveryCopyStateError& error) {
      // One message serves all the defects, so the error does not tell a caller which part of the
      // text was wrong.
      EXPECT_STREQ(error.what(), "invalid_recovery_copy_state");
    }
  }
}

TEST(FirstRunRecordTest, ARecordBreakingAnInvariantIsNeverWritten) {
  auto vault = std::make_shared<test_support::FaultVault>();
  FirstRunStore store(vault);
  // Both records differ from the default in one field, which is enough to break a rule: read_only
  // without readable_content, and DONE without completed.
  FirstRunRecord read_only_without_content;
  read_only_without_content.read_only = true;
  FirstRunRecord done_not_completed;
  done_not_completed.flow = FirstRunState::DONE;
  for (const FirstRunRecord& record : {read_only_without_content, done_not_completed}) {
    // Writes alone are made to fail, so the load() after the loop can still read the vault and
    // must find no entry.
    vault->fail_writes(std::make_exception_ptr(std::logic_error("the vault must not be touched")));
    EXPECT_THROW(store.save(kAccount, record), RecoveryCopyStateError);
  }
  EXPECT_EQ(store.load(kAccount), FirstRunLoad{FirstRunLoadState::ABSENT});
}

TEST(FirstRunStoreTest, LoadTellsAbsentFromUnreadableAndNeverRaises) {
  auto vault = std::make_shared<test_support::FaultVault>();
  FirstRunStore store(vault);
  EXPECT_EQ(store.load(kAccount), FirstRunLoad{FirstRunLoadState::ABSENT});

  FirstRunRecord sealing;
  sealing.flow = FirstRunState::SEALING;
  store.save(kAccount, sealing);
  EXPECT_EQ(store.load(kAccount), FirstRunLoad{sealing});
  // The vault holds the encoded text itself, with nothing wrapped around it.
  EXPECT_EQ(vault->get_secret(entry())->text(), sealing.encode());
  // A record saved for one account is not visible under another id.
  EXPECT_EQ(store.load("0190b5a8-7b1e-7c3d-9f00-000000000002"), FirstRunLoad{FirstRunLoadState::ABSENT});

  // An object without members, a text cut off in the middle, and valid JSON that is not an object.
  for (const char* damaged : {"{}", "{\"flow\":", "null"}) {
    vault->set_secret(entry(), damaged);
    EXPECT_EQ(store.load(kAccount), FirstRunLoad{FirstRunLoadState::UNREADABLE}) << damaged;
    EXPECT_EQ(vault->get_secret(entry())->text(), damaged);  // left as it is
  }

  // A failing vault is reported as UNREADABLE and not as ABSENT; otherwise an account with a
  // stored record would look like a new one.
  vault->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_EQ(store.load(kAccount), FirstRunLoad{FirstRunLoadState::UNREADABLE});
  vault->fail_reads(nullptr);

  // save() raises where load() returns a state, and it turns the vault's error into the same
  // exception an invalid record gives, so callers catch one type.
  vault->fail_writes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  try {
    store.save(kAccount, FirstRunRecord{});
    ADD_FAILURE() << "saved";
  } catch (const RecoveryCopyStateError& error) {
    EXPECT_STREQ(error.what(), "invalid_recovery_copy_state");
  }
}

// A process killed at each vault change of a whole first-run flow leaves
// either the record before that change or the one after it: never a
// damaged entry, so the next start reads where the flow stood.
TEST(FirstRunStoreTest, AProcessKilledAtAnyDurableStepLeavesAReadableRecord) {
  // flow[0] is the default record and is never saved. The six steps below add flow[1] to flow[6].
  std::vector<FirstRunRecord> flow(1);
  auto step = [&](auto change) {
    // Works on a copy: push_back may move the vector's elements, which would leave a reference to
    // back() dangling.
    FirstRunRecord next = flow.back();
    change(next);
    flow.push_back(next);
  };
  step([](FirstRunRecord& r) { r.flow = FirstRunState::SEALING; });
  step([](FirstRunRecord& r) { r.words_confirmed = true; });
  step([](FirstRunRecord& r) { r.flow = FirstRunState::CHOICE; });
  step([](FirstRunRecord& r) {
    r.consent = true;
    r.flow = FirstRunState::UPLOADING_CAPSULE;
  });
  step([](FirstRunRecord& r) { r.flow = FirstRunState::RECEIPT; });
  // Both fields change in one step because save() refuses DONE without completed.
  step([](FirstRunRecord& r) {
    r.flow = FirstRunState::DONE;
    r.completed = true;
  });

  test_support::TempDir temp;
  // The child arms the switch in its own process, so the parent is never killed. With 0 nothing is
  // killed and the whole flow is written.
  const auto run = [&](long kill_at) {
    return test_support::run_in_child([&] {
      FirstRunStore store(std::make_shared<test_support::FileVault>(temp.path()));
      test_support::KillSwitch::arm(kill_at);
      for (std::size_t i = 1; i < flow.size(); ++i) store.save(kAccount, flow[i]);
      return 0;
    });
  };
  ASSERT_EQ(run(0), 0);
  // One save is one durable step, so seven records give six kill points.
  const long steps = static_cast<long>(flow.size()) - 1;
  for (long kill_at = 1; kill_at <= steps; ++kill_at) {
    SCOPED_TRACE("killed at step " + std::to_string(kill_at));
    // Start from an empty vault, or records of the previous round would hide what this kill left
    // behind.
    std::filesystem::remove_all(temp.path());
    ASSERT_EQ(run(kill_at), test_support::KillSwitch::kKilledStatus);
    FirstRunStore after(std::make_shared<test_support::FileVault>(temp.path()));
    const FirstRunLoad loaded = after.load(kAccount);
    if (kill_at == 1) {
      EXPECT_EQ(loaded, FirstRunLoad{FirstRunLoadState::ABSENT});
    } else {
      // The kill comes before the change lands, so the previous record is found. At step 4 the
      // write of UPLOADING_CAPSULE is lost and flow[3], the CHOICE record, is loaded. At step 1
      // there is no earlier record, hence ABSENT above.
      EXPECT_EQ(loaded, FirstRunLoad{flow[static_cast<std::size_t>(kill_at) - 1]});
    }
    // The survivor finishes the flow from where it stood.
    for (std::size_t i = static_cast<std::size_t>(kill_at); i < flow.size(); ++i) after.save(kAccount, flow[i]);
    EXPECT_EQ(after.load(kAccount), FirstRunLoad{flow.back()});
  }
}

TEST(FirstRunCopyTest, LooksUpItsOwnTableBeforeTheSharedOne) {
  EXPECT_EQ(FIRST_RUN_COPY.size(), 29u);
  // Compares neighbours. The strict order also rules out a key that is listed twice.
  for (auto it = FIRST_RUN_COPY.begin(); it + 1 != FIRST_RUN_COPY.end(); ++it) EXPECT_LT(it->key, (it + 1)->key);
  EXPECT_EQ(first_run_copy("custody.firstrun.protect.action"), "Protect my notes");
  EXPECT_EQ(first_run_copy("od3.doorman.accept"), "Keep a recovery copy");
  EXPECT_EQ(first_run_copy("no.such.key"), std::nullopt);
  const std::string fresh(*first_run_copy("custody.firstrun.fresh.body"));
  // The blank line between the two paragraphs is part of the wording and must survive the lookup.
  EXPECT_NE(fresh.find("with us.\n\nNext, Elvarin creates your key"), std::string::npos);
}

TEST(FirstRunCopyTest, ASurfaceWithMissingWordingOffersNoAction) {
  const CopySurface checking{
      {"Checking custody", "Checking your account's protection status and this device's keys."}, false, true};
  EXPECT_EQ(copy_surface({}), checking);
  EXPECT_EQ(copy_surface({"no.such.key"}), checking);
  // One known key does not help: a single missing text replaces the whole surface with the
  // checking one, so no action is offered beside incomplete wording.
  EXPECT_EQ(copy_surface({"custody.firstrun.fresh.title", "no.such.key"}), checking);
  const CopySurface doorman =
      copy_surface({"od3.doorman.title", "od3.doorman.body", "od3.doorman.accept", "od3.doorman.decline"});
  EXPECT_TRUE(doorman.action_enabled);
  EXPECT_TRUE(doorman.retry);
  // Has to stop the test on failure, since texts[3] is read below.
  ASSERT_EQ(doorman.texts.size(), 4u);
  EXPECT_EQ(doorman.texts[0], "Keep a recovery copy?");
  EXPECT_EQ(doorman.texts[3], "No thanks, only I hold my key.");
}

}  // namespace
}  // namespace elvarin::sealing
