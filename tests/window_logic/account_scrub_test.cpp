// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/account_scrub.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/raised.h"

namespace elvarin::window_logic {
namespace {

// Records every step; the named steps raise.
class RecordingHooks final : public AccountScrubHooks {
 public:
  std::vector<std::string> steps;
  std::optional<std::string> last_bound;
  std::set<std::string> failing;

  std::optional<std::string> backup_ack_account_id() const override { return last_bound; }
  void stop_pending_pairing() override { run("pairing"); }
  void forget_rotation_and_device_auth() override { run("rotation"); }
  void revoke_sensitive_dialogs() override { run("dialogs"); }
  void forget_transport_authorities() override { run("authorities"); }
  void raise_protection_generation() override { run("generation"); }
  void clear_backup_ack(const std::string& account_id) override { run("ack:" + account_id); }
  void cancel_sealing_repair_owners() override { run("repair"); }
  void reset_sealing_state() override { run("sealing"); }
  void clear_sealing_notice() override { run("notice"); }
  void close_protection_model() override { run("protection"); }
  void clear_protection_page() override { run("protection_page"); }
  void discard_processing_results() override { run("processing"); }
  void clear_key_status_readings() override { run("key_status"); }
  void release_custody_reconciliation() override { run("custody"); }
  void clear_meeting_title() override { run("title"); }
  void reset_history_search() override { run("search"); }
  void clear_views_account_content() override { run("views"); }
  void drop_custody_restore_view() override { run("restore_view"); }
  void forget_custody_restore_state() override { run("restore_state"); }

 private:
  void run(const std::string& step) {
    steps.push_back(step);
    if (failing.count(step) != 0) throw core::RuntimeError("step " + step + " failed");
  }
};

std::vector<std::string> order_with_ack(const std::string& account) {
  return {"pairing", "rotation", "dialogs",    "authorities",     "generation",   "ack:" + account, "repair",
          "sealing", "notice",   "protection", "protection_page", "processing",   "key_status",     "custody",
          "title",   "search",   "views",      "restore_view",    "restore_state"};
}

class AccountScrubTest : public ::testing::Test {
 protected:
  AccountScrubTest() { config_.cache_owner_id = "owner"; }
  core::AppConfig config_;
  RecordingHooks hooks_;
};

TEST_F(AccountScrubTest, ClearsEverySurfaceInOrder) {
  hooks_.last_bound = "custody-bound";
  clear_account_content(config_, hooks_);
  EXPECT_EQ(hooks_.steps, order_with_ack("owner"));  // the recorded owner wins
}

TEST_F(AccountScrubTest, WithoutAnOwnerTheLastBoundAccountLosesItsAcknowledgement) {
  config_.cache_owner_id.reset();
  hooks_.last_bound = "custody-bound";
  clear_account_content(config_, hooks_);
  EXPECT_EQ(hooks_.steps, order_with_ack("custody-bound"));
}

TEST_F(AccountScrubTest, NoAccountAtAllErasesNoAcknowledgement) {
  config_.cache_owner_id = "";
  clear_account_content(config_, hooks_);
  auto expected = order_with_ack("");
  std::erase(expected, "ack:");
  EXPECT_EQ(hooks_.steps, expected);
}

TEST_F(AccountScrubTest, AFailingStepStillLetsTheRestRunThenRaises) {
  hooks_.failing = {"dialogs", "views"};
  const auto error = test_support::raised<core::RuntimeError>([&] { clear_account_content(config_, hooks_); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "step dialogs failed");
  EXPECT_EQ(hooks_.steps, order_with_ack("owner"));
}

TEST_F(AccountScrubTest, SurfacesNeverBuiltAreTolerated) {
  AccountScrubHooks nothing_built;
  EXPECT_NO_THROW(clear_account_content(config_, nothing_built));
}

}  // namespace
}  // namespace elvarin::window_logic
