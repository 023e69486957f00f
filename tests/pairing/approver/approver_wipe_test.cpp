// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "approver_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;
using S = ApproverState;

// Checks how the approver store removes an account, and what evidence it leaves behind. Rows are
// driven forward by saves that name the state they replace, with nullopt for no earlier row;
// to_posted is the shared route through DISCOVERED and COMPARE to POSTED. An account is then
// cleaned up in two phases or wiped directly, sometimes after a simulated crash. The results are
// read back through the store, the account's files and the vault. Whether a tombstone remains
// depends on the row's last known state, or on what an interrupted step may have done.
void to_posted(ApproverSecrets& s, const std::string& session = kSession) {
  s.save(std::nullopt, approver_row(S::DISCOVERED, session));
  s.save(S::DISCOVERED, compare_row(session));
  s.save(S::COMPARE, posted_row(session));
}

TEST_F(ApproverStoreTest, CleanupRevokesTheAccountBeforeTheWipe) {
  to_posted(store());
  // A second account in the same store acts as the control: revoking and wiping kAccount must not
  // disturb it.
  store().save(std::nullopt, approver_row(S::DISCOVERED, kSession, kOtherAccount));
  store().begin_account_cleanup(kAccount);
  EXPECT_EQ(read_outcome(), "deleted");
  // Both advancing the existing row and starting a new session are refused, so the revocation
  // covers the whole account and not just the sessions it already had.
  EXPECT_EQ(approver_failure_of([&] { store().save(S::POSTED, posted_row()); }), "deleted");
  EXPECT_EQ(approver_failure_of([&] { store().save(std::nullopt, approver_row(S::DISCOVERED, kOtherSession)); }),
            "deleted");
  EXPECT_TRUE(store().rows(kAccount).empty());
  // The rows and the vault are untouched until the wipe.
  EXPECT_TRUE(fs::exists(file(".bin")));
  EXPECT_TRUE(vault_text(manifest_name()).has_value());
  // Another account goes on.
  EXPECT_EQ(store().rows(kOtherAccount).size(), 1u);

  // The clock moves between the two phases, and the tombstone below expects kNow + 50, so its time
  // is that of the wipe.
  wall_ = kNow + 50;
  store().complete_pending_cleanup();
  EXPECT_FALSE(fs::exists(folder() / ".wipe.pending"));
  EXPECT_TRUE(store().rows(kAccount).empty());
  EXPECT_EQ(read_outcome(), "deleted");
  const std::vector<ApproverTombstone> tombstones = store().tombstones(kAccount);
  ASSERT_EQ(tombstones.size(), 1u);
  // A row still at POSTED is recorded as TRANSFERRED_UNACKNOWLEDGED, and its H and idempotency
  // value outlive the row. The caller gave no reason here; the cleanup path supplies
  // "no_continuity".
  EXPECT_EQ(tombstones[0], (ApproverTombstone{kAccount, kSession, S::TRANSFERRED_UNACKNOWLEDGED, "no_continuity",
                                              posted_row().H, kIdempotency, kNow + 50}));
  EXPECT_EQ(store().rows(kOtherAccount).size(), 1u);
}

// One starting point for the parameterised wipe. with_h is consulted only when tombstone is true,
// so it stays false in the cases that expect none.
struct WipeCase {
  std::string name;
  std::function<void(ApproverSecrets&)> setup;
  bool tombstone;
  bool with_h;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const WipeCase& c, std::ostream* out) { *out << c.name; }

class ApproverWipeTest : public ApproverStoreTest, public ::testing::WithParamInterface<WipeCase> {};

TEST_P(ApproverWipeTest, LeavesReceiptEvidenceOnlyWhereTheKeyMayHaveGone) {
  const WipeCase& c = GetParam();
  c.setup(store());
  // The wipe's reason wins over the row's own: the case that ended with "deadline" still expects
  // "cancelled" in its tombstone.
  store().wipe_account(kAccount, "cancelled");
  EXPECT_TRUE(store().rows(kAccount).empty());
  EXPECT_EQ(read_outcome(), "deleted");
  EXPECT_TRUE(fs::exists(file(".deleted")));
  EXPECT_FALSE(fs::exists(file(".bin")) || fs::exists(file(".json")));
  EXPECT_FALSE(vault_text(manifest_name()).has_value());
  // The catalogue key stays for the tombstones; so does the lock file.
  EXPECT_TRUE(vault_text(catalogue_name()).has_value());
  EXPECT_TRUE(fs::exists(folder() / ".lock"));
  const std::vector<ApproverTombstone> tombstones = store().tombstones(kAccount);
  // This must be an ASSERT, because the checks below index tombstones[0] and would read past an
  // empty vector.
  ASSERT_EQ(tombstones.size(), c.tombstone ? 1u : 0u);
  if (c.tombstone) {
    EXPECT_EQ(tombstones[0].terminal_state, S::TRANSFERRED_UNACKNOWLEDGED);
    EXPECT_EQ(tombstones[0].reason, "cancelled");
    EXPECT_EQ(tombstones[0].H.has_value(), c.with_h);
  }
  // A second wipe finds nothing more to do.
  store().wipe_account(kAccount);
  EXPECT_EQ(store().tombstones(kAccount).size(), tombstones.size());
}

// The last argument turns each name into a test name suffix, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, ApproverWipeTest,
    ::testing::Values(WipeCase{"pre_posted", [](auto& s) { s.save(std::nullopt, approver_row()); }, false, false},
                      WipeCase{"posted", [](auto& s) { to_posted(s); }, true, true},
                      WipeCase{"transferred_unacknowledged",
                               [](auto& s) {
                                 to_posted(s);
                                 s.save(S::POSTED, ended(posted_row(), S::TRANSFERRED_UNACKNOWLEDGED, "deadline"));
                               },
                               true, true},
                      WipeCase{"cancelled_with_lost_claim",
                               [](auto& s) {
                                 to_posted(s);
                                 // This row passed through POSTED yet expects no tombstone: the
                                 // state it ended in decides, not the states it went through.
                                 s.save(S::POSTED, ended(posted_row(), S::CANCELLED, "gate_refused"));
                               },
                               false, false},
                      WipeCase{"mismatch",
                               [](auto& s) {
                                 s.save(std::nullopt, approver_row());
                                 s.save(S::DISCOVERED, compare_row());
                                 s.save(S::COMPARE, ended(compare_row(), S::MISMATCH, "mismatch"));
                               },
                               false, false}),
    [](const auto& info) { return info.param.name; });

// Builds the state a crash leaves. The interrupted step runs in a separate store object over the
// same vault and options, so the test's own store() then meets the half-finished entry.
class ApproverUncertainWipeTest : public ApproverStoreTest {
 protected:
  // Runs `step` in a store that stops right after the entry went pending.
  void stop_after_pending(const std::function<void(ApproverSecrets&)>& step) {
    ApproverSecrets::Options o = options();
    // Only the "entry_pending" point throws; the others pass, so the step gets exactly that far.
    // The store reports the exception as "storage_failure".
    o.crash_point = [](std::string_view point) {
      if (point == "entry_pending") throw std::runtime_error("stop");
    };
    ApproverSecrets stopped(vault_, o);
    EXPECT_EQ(approver_failure_of([&] { step(stopped); }), "storage_failure");
    ASSERT_EQ(read_outcome(), "uncertain");
  }
};

TEST_F(ApproverUncertainWipeTest, ARowACrashLeftUncertainAfterPostingKeepsATombstone) {
  struct Case {
    std::string name;
    std::function<void(ApproverSecrets&)> before;
    std::function<void(ApproverSecrets&)> step;
    bool tombstone;
  };
  // Each case settles a row with before, then interrupts step. COMPARE to POSTED expects a
  // tombstone, DISCOVERED to COMPARE does not. The scrubbing case shows that even a read of a
  // posted row goes through a pending entry.
  const std::vector<Case> cases{
      {"into posted",
       [](auto& s) {
         s.save(std::nullopt, approver_row());
         s.save(S::DISCOVERED, compare_row());
       },
       [](auto& s) { s.save(S::COMPARE, posted_row()); }, true},
      {"scrubbing read", [](auto& s) { to_posted(s); }, [](auto& s) { s.read(kAccount, kSession); }, true},
      {"posted to unacknowledged", [](auto& s) { to_posted(s); },
       [](auto& s) { s.save(S::POSTED, ended(posted_row(), S::TRANSFERRED_UNACKNOWLEDGED, "deadline")); }, true},
      {"before posting", [](auto& s) { s.save(std::nullopt, approver_row()); },
       [](auto& s) { s.save(S::DISCOVERED, compare_row()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.before(store());
    stop_after_pending(c.step);
    // An interrupted row is still listed, as ApproverUncertain, rather than dropped.
    EXPECT_TRUE(std::holds_alternative<ApproverUncertain>(store().rows(kAccount).front()));
    store().wipe_account(kAccount);
    const std::vector<ApproverTombstone> tombstones = store().tombstones(kAccount);
    ASSERT_EQ(tombstones.size(), c.tombstone ? 1u : 0u);
    if (c.tombstone) {
      EXPECT_EQ(tombstones[0].terminal_state, S::TRANSFERRED_UNACKNOWLEDGED);
      // H is left out even where the row had one before the step, unlike the tombstone of a
      // settled posted row.
      EXPECT_FALSE(tombstones[0].H.has_value());
    }
    EXPECT_EQ(read_outcome(), "deleted");
  }
}

TEST_F(ApproverStoreTest, TombstonesAreAuthenticatedAndBoundToTheirSession) {
  to_posted(store());
  store().wipe_account(kAccount);
  const std::string original = read_file(file(".tombstone"));
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases{
      {"flipped mac",
       [&] {
         std::string t = original;
         // The 7 is the length of the searched text, so the index lands on the first character of
         // the value.
         const std::size_t at = t.find("\"mac\":\"") + 7;
         // Choosing by the present character guarantees a real change: 'a' becomes 'b' and
         // anything else becomes 'a'.
         t[at] = t[at] == 'a' ? 'b' : 'a';
         write_file(file(".tombstone"), t);
       }},
      {"flipped seal",
       [&] {
         std::string t = original;
         // The searched text is 10 long, so adding 12 lands on the third character of the value.
         const std::size_t at = t.find("\"sealed\":\"") + 12;
         t[at] = t[at] == 'A' ? 'B' : 'A';
         write_file(file(".tombstone"), t);
       }},
      {"moved to another session",
       [&] {
         fs::remove(file(".tombstone"));
         // The content is intact and only its place is wrong, so nothing but the binding to the
         // session can reject it.
         write_file(file(".tombstone", kOtherSession), original);
       }},
      {"catalogue key gone", [&] { vault_->delete_secret(catalogue_name()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    // Damage must fail the whole listing; an empty result would look like an account that never
    // left evidence.
    EXPECT_EQ(approver_failure_of([&] { store().tombstones(kAccount); }), "uncertain");
    std::error_code ignored;
    fs::remove(file(".tombstone", kOtherSession), ignored);
    // Restoring the file undoes the first three cases. The deleted catalogue key is not put back,
    // so that case has to stay last.
    write_file(file(".tombstone"), original);
  }
}

TEST_F(ApproverStoreTest, AWipeRefusesAReasonOutsideTheStoredOnes) {
  to_posted(store());
  EXPECT_EQ(approver_failure_of([&] { store().wipe_account(kAccount, "because"); }), "uncertain");
  // The unknown reason is refused without leaving a pending marker, and the account can still be
  // wiped with a stored reason afterwards.
  EXPECT_FALSE(fs::exists(folder() / ".wipe.pending"));
  EXPECT_EQ(approver_failure_of([&] { store().wipe_account(kAccount, "gate_refused"); }), "none");
}

}  // namespace
}  // namespace elvarin::pairing
