// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A forked child runs one store operation and is killed (SIGKILL) at one
// durable step, for every step in turn; the parent opens a fresh store over
// the same vault and folders and finds the row whole, absent or uncertain,
// never a transfer handed out twice, and receipt evidence wherever the key
// may have gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "approver_store_fixtures.h"
#include "support/child_process.h"
#include "support/file_vault.h"

namespace elvarin::pairing {
namespace {

using namespace testing;
using S = ApproverState;

constexpr int kKilled = 128 + SIGKILL;
constexpr int kMaxSteps = 64;

// What a fresh store finds: the stored phase with or without the transfer
// bytes, "none" or "uncertain".
std::string found(ApproverSecrets& store) {
  try {
    const std::optional<ApproverRow> row = store._load(kAccount, kSession);
    if (!row) return "none";
    return std::string(to_token(row->phase)) + (holds_transfer(*row) ? "+transfer" : "");
  } catch (...) {
    const auto code = approver_code_of(std::current_exception());
    return code ? std::string(to_token(*code)) : "suspended";
  }
}

void to_compare(ApproverSecrets& s) {
  s.save(std::nullopt, approver_row());
  s.save(S::DISCOVERED, compare_row());
}

void to_posted(ApproverSecrets& s) {
  to_compare(s);
  s.save(S::COMPARE, posted_row());
}

struct CrashCase {
  std::string name;
  std::function<void(ApproverSecrets&)> before;
  std::function<void(ApproverSecrets&)> operation;
  // Allowed findings right after the crash, and after the full run.
  std::vector<std::string> allowed;
  std::string finished;
  // Whether a wipe after the crash must leave a tombstone, per finding.
  std::function<bool(const std::string&)> tombstone;
};

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class ApproverCrashPointTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  std::unique_ptr<ApproverSecrets> open(PairingFiles::CrashPoint crash_point = {}) {
    ApproverSecrets::Options o;
    o.pairing_root = temp_.path() / "pairing-approver";
    o.wall_clock = [] { return kNow; };
    o.crash_point = std::move(crash_point);
    return std::make_unique<ApproverSecrets>(std::make_shared<test_support::FileVault>(temp_.path() / "vault"),
                                             std::move(o));
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(temp_.path() / "pairing-approver", ignored)) {
      if (item.path().extension() == ".tmp") names.push_back(item.path().filename().string());
    }
    return names;
  }

  test_support::TempDir temp_;
};

TEST_P(ApproverCrashPointTest, EveryStepLeavesAnAllowedStateAndItsEvidence) {
  const CrashCase& c = GetParam();
  bool finished = false;
  for (int step = 1; step <= kMaxSteps && !finished; ++step) {
    SCOPED_TRACE("killed at step " + std::to_string(step));
    std::error_code ignored;
    fs::remove_all(temp_.path() / "pairing-approver", ignored);
    fs::remove_all(temp_.path() / "vault", ignored);
    c.before(*open());
    const int status = test_support::run_in_child([&] {
      int seen = 0;
      const auto store = open([&](std::string_view) {
        if (++seen == step) ::kill(::getpid(), SIGKILL);
      });
      c.operation(*store);
      return 0;
    });
    ASSERT_TRUE(status == kKilled || status == 0) << status;
    finished = status == 0;
    const auto store = open();
    const std::string state = found(*store);
    EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), state), c.allowed.end()) << state;
    if (finished) {
      EXPECT_EQ(state, c.finished);
    }
    // The next listing leaves no temporary of ours behind.
    EXPECT_EQ(approver_failure_of([&] { store->rows(kAccount); }), "none");
    EXPECT_TRUE(temporaries().empty());
    // A reader never gets the transfer bytes, and leaves none behind.
    if (state.ends_with("+transfer")) {
      EXPECT_FALSE(holds_transfer(store->read(kAccount, kSession)));
      EXPECT_FALSE(found(*store).ends_with("+transfer"));
    }
    // Revocation finishes whatever the crash left, with the evidence due.
    store->begin_account_cleanup(kAccount);
    store->complete_pending_cleanup();
    EXPECT_TRUE(store->rows(kAccount).empty());
    EXPECT_EQ(store->tombstones(kAccount).size(), c.tombstone(state) ? 1u : 0u) << state;
  }
  EXPECT_TRUE(finished) << "the operation never ran to its end";
}

bool retained(const std::string& state) {
  return state.starts_with("posted") || state == "transferred_unacknowledged" || state == "uncertain";
}

std::vector<CrashCase> cases() {
  std::vector<CrashCase> all;
  all.push_back({"first_save",
                 [](auto&) {},
                 [](auto& s) { s.save(std::nullopt, approver_row()); },
                 {"none", "discovered", "uncertain"},
                 "discovered",
                 [](const std::string&) { return false; }});
  all.push_back({"into_posted",
                 to_compare,
                 [](auto& s) { s.save(S::COMPARE, posted_row()); },
                 {"compare", "uncertain", "posted+transfer"},
                 "posted+transfer",
                 retained});
  all.push_back({"scrubbing_read",
                 to_posted,
                 [](auto& s) { s.read(kAccount, kSession); },
                 {"posted+transfer", "posted", "uncertain"},
                 "posted",
                 retained});
  all.push_back({"posted_to_unacknowledged",
                 to_posted,
                 [](auto& s) { s.save(S::POSTED, ended(posted_row(), S::TRANSFERRED_UNACKNOWLEDGED, "deadline")); },
                 {"posted+transfer", "transferred_unacknowledged", "uncertain"},
                 "transferred_unacknowledged",
                 retained});
  all.push_back({"wipe",
                 to_posted,
                 [](auto& s) { s.wipe_account(kAccount); },
                 {"posted+transfer", "deleted"},
                 "deleted",
                 [](const std::string&) { return true; }});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Operations, ApproverCrashPointTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::pairing
