// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/controller/markers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pairing/store/pairing_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

// Checks the controller's own files beside the pairing store: a .controller-owned marker for a
// session and a .revocation file for an account. Marking copies the account's current generation
// into the marker, and revoking publishes a new one, so a session counts as revoked once the two
// differ. The path helpers let the tests compare the exact bytes on disk. is_generation accepts
// just 32 lower-case hex digits, which also rules out a trailing newline.
class MarkersTest : public PairingStoreTest {
 protected:
  fs::path marker(const std::string& session = kSession) const { return file(".controller-owned", session); }
  fs::path revocation() const { return folder() / ".revocation"; }
  bool is_generation(const std::string& text) const {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
};

// Points the default root at the test's folder while it lives.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const fs::path& home) {
    // The value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* saved = std::getenv("XDG_DATA_HOME")) previous_ = saved;
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  ~ScopedDataHome() {
    // An unset variable and one set to an empty string are different states, so the optional
    // decides between restoring and unsetting.
    if (previous_) {
      ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST_F(MarkersTest, OwnershipIsAssumedWheneverItCannotBeRuledOut) {
  EXPECT_FALSE(controller_owned(kAccount, kSession, &store()));
  struct Case {
    std::string name;
    std::string account;
    std::string session;
  };
  // None of these ids can name a valid session, so the answer is owned rather than not owned. The
  // second differs from a good id in its version digit, 4 in place of 7.
  for (const Case& c : {Case{"upper-case account", "0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01", kSession},
                        Case{"version 4 session", kAccount, "0190a5d1-7c2e-4c4b-af00-3c5d7e8f9a03"},
                        Case{"empty", kAccount, ""}, Case{"path", "../x", kSession}}) {
    EXPECT_TRUE(controller_owned(c.account, c.session, &store())) << c.name;
  }
  mark_controller_owned(store(), kAccount, kSession);
  EXPECT_TRUE(controller_owned(kAccount, kSession, &store()));
  EXPECT_FALSE(controller_owned(kAccount, kOtherSession, &store()));
}

TEST_F(MarkersTest, PlantedLinksAnswerOwned) {
  fs::create_directories(folder());
  // The target is never created, so a check that followed the link would find no file and wrongly
  // answer not owned.
  fs::create_symlink(temp_.path() / "elsewhere", marker());
  EXPECT_TRUE(controller_owned(kAccount, kSession, &store()));
  // A link in the account folder's place.
  fs::create_directories(temp_.path() / "real");
  fs::create_directory_symlink(temp_.path() / "real", folder(kOtherAccount));
  EXPECT_TRUE(controller_owned(kOtherAccount, kSession, &store()));
  EXPECT_EQ(failure_of([&] { mark_controller_owned(store(), kOtherAccount, kSession); }), "corrupt");
  // The failed marking wrote nothing through the link into the real folder.
  EXPECT_TRUE(fs::is_empty(temp_.path() / "real"));
}

TEST_F(MarkersTest, AMarkerWithoutRevocationHasAnEmptyGenerationAndIsRevokedLater) {
  mark_controller_owned(store(), kAccount, kSession);
  EXPECT_EQ(read_file(marker()), "single-attempt-v1\n");
  EXPECT_EQ(owned_generation(store(), kAccount, kSession), "");
  // With no revocation file the account has no generation either, so the empty one in the marker
  // still matches. Revoking below ends that match.
  EXPECT_FALSE(session_revoked(store(), kAccount, kSession));
  revoke_account(store(), kAccount);
  EXPECT_TRUE(session_revoked(store(), kAccount, kSession));
  // The marker itself is left as it was.
  EXPECT_EQ(read_file(marker()), "single-attempt-v1\n");
}

TEST_F(MarkersTest, MarkingIsOnceAndTheBaselineRewriteKeepsTheGeneration) {
  // Revoking first gives the marker a generation to carry; the file is then the header line
  // followed by the 32 digits.
  revoke_account(store(), kAccount);
  const std::string generation = read_file(revocation());
  ASSERT_TRUE(is_generation(generation)) << generation;
  mark_controller_owned(store(), kAccount, kSession);
  const std::string first = read_file(marker());
  EXPECT_EQ(first, "single-attempt-v1\n" + generation);
  EXPECT_FALSE(baseline_queued(store(), kAccount, kSession));

  revoke_account(store(), kAccount);
  // Marking again must not pick up the newer generation, or a session that was just revoked would
  // count as valid again.
  mark_controller_owned(store(), kAccount, kSession);
  EXPECT_EQ(read_file(marker()), first);

  // The rewrite changes the header line only. A later plain marking does not take the session back
  // to the earlier header.
  mark_baseline_queued(store(), kAccount, kSession);
  EXPECT_EQ(read_file(marker()), "baseline-queued-v1\n" + generation);
  EXPECT_TRUE(baseline_queued(store(), kAccount, kSession));
  mark_controller_owned(store(), kAccount, kSession);
  EXPECT_TRUE(baseline_queued(store(), kAccount, kSession));
  EXPECT_TRUE(session_revoked(store(), kAccount, kSession));

  // Queuing a baseline needs an existing marker; it does not create one for an unmarked session.
  EXPECT_EQ(failure_of([&] { mark_baseline_queued(store(), kAccount, kOtherSession); }), "missing");
  EXPECT_FALSE(baseline_queued(store(), kAccount, kOtherSession));
}

TEST_F(MarkersTest, RevocationPublishesAGenerationBeforeDeletingEverySession) {
  // A missing folder is created first.
  revoke_account(store(), kOtherAccount);
  EXPECT_TRUE(is_generation(read_file(folder(kOtherAccount) / ".revocation")));
  // The folder that revocation creates is open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(folder(kOtherAccount)).permissions() & fs::perms::all, fs::perms::owner_all);

  store().save(make_record());
  store().save(make_record(kOtherSession));
  mark_controller_owned(store(), kAccount, kSession);
  const std::string before = account_generation(store(), kAccount);
  revoke_account(store(), kAccount);
  const std::string after = account_generation(store(), kAccount);
  EXPECT_NE(before, after);
  EXPECT_TRUE(is_generation(after));
  // kOtherSession was never marked, yet it is deleted too: revocation goes by the sessions in the
  // store, not by the markers.
  for (const std::string& session : {kSession, kOtherSession}) {
    EXPECT_TRUE(store().intent(kAccount, session));
    EXPECT_EQ(failure_of([&] { store().read(kAccount, session); }), "deleted");
  }
  revoke_account(store(), kAccount);
  // Each revocation publishes a new generation, even when every session is already deleted.
  EXPECT_NE(account_generation(store(), kAccount), after);
  EXPECT_TRUE(session_revoked(store(), kAccount, kSession));
  // Nothing of the controller's is ever deleted, and the store's own
  // listing and clean-up pass the controller's files by.
  EXPECT_EQ(store().catalogue().size(), 2u);
  EXPECT_TRUE(store().drain_deletion_intents().empty());
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_TRUE(fs::exists(revocation()));
  EXPECT_TRUE(session_revoked(store(), kAccount, kSession));
}

TEST_F(MarkersTest, PersistedRevocationUsesTheDefaultRootAndNeverTheVault) {
  const ScopedDataHome home(temp_.path());
  // This has to stop the test on failure, since the calls below would otherwise work on the user's
  // real data folder.
  ASSERT_EQ(PairingFiles::default_root(), root());
  // Without an account, or without a root on disk, the call does nothing and creates nothing,
  // whereas revoke_account creates a missing folder.
  revoke_persisted_account(std::nullopt);
  revoke_persisted_account(kAccount);
  EXPECT_FALSE(fs::exists(root()));

  store().save(make_record());
  // Its store has a vault that fails every call, so success means unused.
  revoke_persisted_account(kAccount);
  EXPECT_TRUE(is_generation(read_file(revocation())));
  EXPECT_TRUE(store().intent(kAccount, kSession));
  // The manifest's vault entry survives, which fits a path that records the deletion on disk and
  // leaves the vault alone.
  EXPECT_TRUE(vault_text(manifest_name()).has_value());
  EXPECT_FALSE(fs::exists(folder(kOtherAccount)));
  // The default store is what controller_owned reads without one.
  mark_controller_owned(store(), kAccount, kSession);
  EXPECT_TRUE(controller_owned(kAccount, kSession));
  EXPECT_FALSE(controller_owned(kAccount, kOtherSession));
}

}  // namespace
}  // namespace elvarin::pairing
