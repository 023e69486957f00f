// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/key_epochs.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_errors/from_problem.h"
#include "core/error.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

TEST(ReadEpochTest, ReadsTheEpochAndTheRotationFlag) {
  struct Case {
    std::string_view name;
    Value body;
    EpochReading expected;
  };
  const std::vector<Case> cases = {
      {"an epoch", {{"key_epoch", 3}}, EpochReading::known(3)},
      {"an epoch, no rotation", {{"key_epoch", 3}, {"key_rotation_required", false}}, EpochReading::known(3, false)},
      {"epoch 0", {{"key_epoch", 0}}, EpochReading::known(0)},
      {"the largest epoch", {{"key_epoch", 2147483647}}, EpochReading::known(2147483647)},
      {"epoch -1", {{"key_epoch", -1}}, EpochReading::unknown()},
      {"one past the largest",
       {{"key_epoch", 2147483648LL}, {"key_rotation_required", false}},
       EpochReading::unknown(false)},
      {"a huge unsigned epoch", {{"key_epoch", 18446744073709551615ULL}}, EpochReading::unknown()},
      {"epoch 1.0", {{"key_epoch", 1.0}}, EpochReading::unknown()},
      {"epoch true", {{"key_epoch", true}}, EpochReading::unknown()},
      {"epoch as text", {{"key_epoch", "3"}}, EpochReading::unknown()},
      {"epoch null", {{"key_epoch", nullptr}}, EpochReading::unknown()},
      {"no epoch, no rotation", {{"key_rotation_required", false}}, EpochReading::unknown(false)},
      {"rotation flag as text", {{"key_epoch", 2}, {"key_rotation_required", "false"}}, EpochReading::known(2)},
      {"rotation flag as 0", {{"key_epoch", 2}, {"key_rotation_required", 0}}, EpochReading::known(2)},
      {"an empty body", Value::object(), EpochReading::unknown()},
      {"an array", Value::array({Value{{"key_epoch", 3}}}), EpochReading::unknown()},
      {"null", nullptr, EpochReading::unknown()},
      {"text", "key_epoch", EpochReading::unknown()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_epoch(c.body), c.expected);
  }
}

TEST(EpochReadingTest, IsKnownExactlyWhenItHoldsAnEpoch) {
  EXPECT_THROW(EpochReading(EpochState::KNOWN, std::nullopt), core::ValueError);
  EXPECT_THROW(EpochReading(EpochState::UNKNOWN, 4), core::ValueError);
  const EpochReading known(EpochState::KNOWN, 4, false);
  EXPECT_EQ(known.state(), EpochState::KNOWN);
  EXPECT_EQ(known.key_epoch(), 4);
  EXPECT_FALSE(known.rotation_required());
  EXPECT_TRUE(EpochReading::unknown().rotation_required());
  EXPECT_EQ(to_token(EpochState::KNOWN), "known");
  EXPECT_EQ(to_token(EpochState::UNKNOWN), "unknown");
  // The epoch is never printed.
  std::ostringstream printed;
  printed << EpochReading::known(1234567);
  EXPECT_EQ(printed.str().find("1234567"), std::string::npos);
  EXPECT_EQ(printed.str(), "EpochReading(known, rotation required)");
}

api::APIErrorPtr refusal(const Value& document, int status = 409) { return api::from_problem(document, status); }

TEST(ConflictReasonTest, AnswersTheServerReasonOfARotationConflict) {
  const std::string longest(64, 'r');
  const std::string too_long(65, 'r');
  std::string wide;
  for (int i = 0; i < 64; ++i) wide += "\xc3\xa9";  // 64 characters, 128 bytes
  struct Case {
    std::string_view name;
    Value document;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a reason", {{"code", "key_epoch_conflict"}, {"reason", "stale_archive"}}, "stale_archive"},
      {"a conflict reason",
       {{"code", "key_rotation_required"}, {"title", "Rotate"}, {"conflict_reason", "epoch_conflict"}},
       "epoch_conflict"},
      {"reason before conflict reason",
       {{"code", "key_epoch_conflict"}, {"reason", "archive_rebound"}, {"conflict_reason", "staging_expired"}},
       "archive_rebound"},
      {"a null reason falls back",
       {{"code", "key_epoch_conflict"}, {"reason", nullptr}, {"conflict_reason", "staging_unknown"}},
       "staging_unknown"},
      {"a reason this build does not know",
       {{"code", "key_epoch_conflict"}, {"reason", "brand_new_reason"}},
       "brand_new_reason"},
      {"64 characters", {{"code", "key_epoch_conflict"}, {"reason", longest}}, longest},
      {"64 two-byte characters", {{"code", "key_epoch_conflict"}, {"reason", wide}}, wide},
      {"65 characters", {{"code", "key_epoch_conflict"}, {"reason", too_long}}, std::nullopt},
      {"an empty reason", {{"code", "key_epoch_conflict"}, {"reason", ""}}, std::nullopt},
      {"a numeric reason", {{"code", "key_epoch_conflict"}, {"reason", 7}}, std::nullopt},
      {"no reason", {{"code", "key_rotation_required"}, {"detail", "Rotate first."}}, std::nullopt},
      {"another conflict", {{"code", "conflict"}, {"reason", "stale_archive"}}, std::nullopt},
      {"no code at all", {{"reason", "stale_archive"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::APIErrorPtr error = refusal(c.document);
    EXPECT_EQ(conflict_reason(*error), c.expected);
  }
  EXPECT_EQ(conflict_reason(std::runtime_error("reason")), std::nullopt);
  EXPECT_EQ(conflict_reason(core::ValueError("stale_archive")), std::nullopt);
}

TEST(ConflictReasonTest, TellsARotationConflictByItsCodeAlone) {
  for (const std::string_view code : ROTATION_CONFLICT_CODES) {
    EXPECT_TRUE(is_rotation_conflict(*refusal({{"code", code}}))) << code;
  }
  EXPECT_FALSE(is_rotation_conflict(*refusal({{"code", "conflict"}, {"reason", "epoch_conflict"}})));
  EXPECT_FALSE(is_rotation_conflict(*refusal(Value::object())));
  EXPECT_FALSE(is_rotation_conflict(std::runtime_error("key_epoch_conflict")));
  for (const std::string_view reason : KNOWN_CONFLICT_REASONS) {
    EXPECT_LE(reason.size(), MAX_CONFLICT_REASON_CHARS) << reason;
  }
}

}  // namespace
}  // namespace elvarin::custody
