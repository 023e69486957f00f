// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The content-mode stage: a reading whose mode differs from the one the
// stored cursor was committed under runs a full baseline; an equal one, a
// session-only floor included, keeps the incremental run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "sealing/account_mode_latch.h"
#include "sync_pass_fixture.h"

namespace elvarin::sync {
namespace {

using core::json::Value;

struct ModeCase {
  const char* name;
  std::optional<std::string> stored;  // the mode of the last committed cursor
  std::string settled;                // what the server last answered
  bool session_floor;                 // a sealed refusal seen in this process
  bool baseline;

  friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }
};

class ContentModeTest : public SyncPassTest, public ::testing::WithParamInterface<ModeCase> {
 protected:
  sealing::AccountModeLatch latch{temp_.path() / "Elvarin.AccountMode"};
};

TEST_P(ContentModeTest, OnlyAChangedModeRunsABaseline) {
  const ModeCase& c = GetParam();
  seed_meeting(fb::wire_meeting("m-1", "Kickoff"));
  run_pass();
  const auto cursor = config.sync_cursor;
  ASSERT_TRUE(cursor);

  config.sync_content_mode = c.stored;
  const Value body{
      {"account_id", kAccount}, {"content_mode", c.settled}, {"sealing_enabled", c.settled != "plaintext"}};
  latch.refresh(kAccount, [body](const std::string&) { return body; });
  if (c.session_floor) {
    ASSERT_TRUE(latch.observe_content_sealed(kAccount).session_only);
  }
  backend.clear_requests();

  SyncCollaborators collaborators = this->collaborators();
  collaborators.account_mode_latch = &latch;
  run_pass(std::move(collaborators));

  const auto feed = backend.requests_to("GET", "/v1/sync");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_EQ(feed[0].query(), c.baseline ? std::string("limit=200") : "limit=200&since=" + *cursor);
  const core::AppConfig saved = saved_config();
  EXPECT_FALSE(saved.sync_baseline_pending);
  EXPECT_EQ(saved.sync_content_mode, c.session_floor ? "sealing" : c.settled);
}

INSTANTIATE_TEST_SUITE_P(Modes, ContentModeTest,
                         ::testing::Values(ModeCase{"session_floor_equal_to_stored", "sealing", "plaintext", true,
                                                    false},
                                           ModeCase{"session_floor_above_stored", "plaintext", "plaintext", true, true},
                                           ModeCase{"durable_rise", "plaintext", "sealing", false, true},
                                           ModeCase{"durable_equal", "sealing", "sealing", false, false},
                                           ModeCase{"plaintext_unchanged", "plaintext", "plaintext", false, false},
                                           ModeCase{"nothing_stored", std::nullopt, "plaintext", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::sync
