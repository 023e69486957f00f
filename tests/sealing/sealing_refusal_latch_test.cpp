// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealing_refusal_latch.h"

#include <gtest/gtest.h>

namespace elvarin::sealing {
namespace {

using core::json::Value;

// Feeds refusals and content-mode records to a latch and checks when a protection requirement is
// raised, kept or cleared. The requirement belongs to one pair of account and generation, and an
// observation counts only if its own pair equals the current one passed beside it. Refusals can
// only raise or keep it, while a mode record can raise it or clear it.
constexpr const char* kAccount = "0190b5a8-7b1e-7c3d-9f00-000000000001";
constexpr const char* kOther = "0190b5a8-7b1e-7c3d-9f00-000000000002";
const ProtectionKey kKey{kAccount, 3};

Value mode_record(std::string_view mode, Value started = nullptr, std::string_view account = kAccount) {
  return Value{{"account_id", account}, {"content_mode", mode}, {"sealing_started_at", std::move(started)}};
}

TEST(SealingRefusalLatchTest, ARefusalOfTheCurrentPairRaisesTheRequirement) {
  SealingRefusalLatch latch;
  EXPECT_EQ(latch.current(kAccount, 3), std::nullopt);
  EXPECT_TRUE(latch.observe(kAccount, 3, std::nullopt, kKey));
  EXPECT_EQ(latch.current(kAccount, 3), ProtectionRequirement::PROTECTION_REQUIRED);
  EXPECT_EQ(latch.current(kAccount, 4), std::nullopt);  // a new generation does not see it
  EXPECT_EQ(latch.current(kOther, 3), std::nullopt);
}

TEST(SealingRefusalLatchTest, RefusalsOfAnotherPairOrWithoutAnAccountChangeNothing) {
  SealingRefusalLatch latch;
  // Here the two pairs are equal, so the refusal is turned away for its empty account and not for
  // a mismatch.
  EXPECT_FALSE(latch.observe("", 3, std::nullopt, {"", 3}));
  EXPECT_FALSE(latch.observe(kAccount, 2, std::nullopt, kKey));
  EXPECT_FALSE(latch.observe(kOther, 3, std::nullopt, kKey));
  EXPECT_EQ(latch.key(), std::nullopt);
  EXPECT_EQ(latch.value(), std::nullopt);
}

// The later refusals answer true although the value stays UPDATE_REQUIRED: true from observe means
// that the refusal concerned the current pair, not that something changed.
TEST(SealingRefusalLatchTest, AnUpdateRequirementNeverFallsBackWithinOnePair) {
  SealingRefusalLatch latch;
  EXPECT_TRUE(latch.observe(kAccount, 3, "update_required", kKey));
  EXPECT_TRUE(latch.observe(kAccount, 3, std::nullopt, kKey));
  EXPECT_TRUE(latch.observe(kAccount, 3, "sealing_not_started", kKey));
  EXPECT_EQ(latch.current(kAccount, 3), ProtectionRequirement::UPDATE_REQUIRED);
  // A new generation starts over.
  EXPECT_TRUE(latch.observe(kAccount, 4, std::nullopt, {kAccount, 4}));
  EXPECT_EQ(latch.current(kAccount, 4), ProtectionRequirement::PROTECTION_REQUIRED);
}

// Sealing has begun when the mode is sealing or sealed, or when sealing_started_at is non-empty
// text, even with the mode still plaintext. Each record is observed twice, because with nothing
// held there is nothing to clear and the answer is false whatever the record says.
TEST(SealingRefusalLatchTest, AModeRecordShowingSealingBegunClearsAHeldRequirement) {
  struct Case {
    const char* name;
    Value record;
    bool begun;
  };
  const std::vector<Case> cases = {
      {"started text on plaintext", mode_record("plaintext", "2026-01-02T03:04:05Z"), true},
      {"mode sealing", mode_record("sealing"), true},
      {"mode sealed", mode_record("sealed"), true},
      {"started empty", mode_record("plaintext", ""), false},
      {"started not text", mode_record("plaintext", 5), false},
      {"plaintext", mode_record("plaintext"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sealing_has_begun(c.record), c.begun);
    SealingRefusalLatch latch;
    EXPECT_FALSE(latch.observe_mode(kAccount, 3, c.record, kKey));  // nothing held
    latch.observe(kAccount, 3, std::nullopt, kKey);
    EXPECT_EQ(latch.observe_mode(kAccount, 3, c.record, kKey), c.begun);
    EXPECT_EQ(latch.current(kAccount, 3).has_value(), !c.begun);
  }
}

TEST(SealingRefusalLatchTest, AModeRecordRequiringSealingRaisesTheRequirement) {
  SealingRefusalLatch latch;
  Value record = mode_record("plaintext");
  record["sealing_required"] = 1;
  EXPECT_FALSE(latch.observe_mode(kAccount, 3, record, kKey));  // exactly true only
  record["sealing_required"] = true;
  EXPECT_TRUE(latch.observe_mode(kAccount, 3, record, kKey));
  EXPECT_EQ(latch.current(kAccount, 3), ProtectionRequirement::PROTECTION_REQUIRED);
}

// The records with mode sealed would clear the held requirement if they were accepted, so the
// final check catches a missed comparison of account or generation. An array or a record without
// account_id is ignored as well.
TEST(SealingRefusalLatchTest, AModeRecordOfAnotherAccountOrPairChangesNothing) {
  SealingRefusalLatch latch;
  latch.observe(kAccount, 3, std::nullopt, kKey);
  EXPECT_FALSE(latch.observe_mode(kAccount, 3, mode_record("sealed", nullptr, kOther), kKey));
  EXPECT_FALSE(latch.observe_mode(kAccount, 2, mode_record("sealed"), kKey));
  EXPECT_FALSE(latch.observe_mode(kAccount, 3, Value::array(), kKey));
  Value without_account = mode_record("sealed");
  without_account.erase("account_id");
  EXPECT_FALSE(latch.observe_mode(kAccount, 3, without_account, kKey));
  EXPECT_EQ(latch.current(kAccount, 3), ProtectionRequirement::PROTECTION_REQUIRED);
}

}  // namespace
}  // namespace elvarin::sealing
