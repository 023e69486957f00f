// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_secrets.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "approver_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;
using S = ApproverState;

TEST_F(ApproverStoreTest, ARowIsStoredEncryptedAndAnnouncedByItsEntry) {
  const ApproverRow saved = store().save(std::nullopt, approver_row());
  const ApproverRow read = store().read(kAccount, kSession);
  EXPECT_TRUE(same_row(saved, read));
  EXPECT_TRUE(same_row(read, ApproverRow::make(approver_row())));
  EXPECT_EQ(read.deadline_wall, kNow + 600);  // filled in from the expiry

  const std::string entry = read_file(file(".json"));
  EXPECT_NE(entry.find("\"pending\":false"), std::string::npos);
  EXPECT_EQ(read_file(file(".bin")).substr(0, 4), "ELS1");
  EXPECT_TRUE(vault_text(manifest_name()).has_value());
  EXPECT_TRUE(vault_text(catalogue_name()).has_value());
  EXPECT_EQ(read_file(folder() / ".lock"), std::string(1, '\0'));
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // Nothing of the row is readable outside its container.
  const std::string container = read_file(file(".bin"));
  EXPECT_EQ(container.find(kKid), std::string::npos);
  EXPECT_EQ(entry.find(kKid), std::string::npos);

  EXPECT_EQ(read_outcome(kOtherSession), "missing");
  std::ostringstream out;
  out << store() << read << ApproverUncertain{kAccount, kSession};
  EXPECT_EQ(out.str(), "<ApproverSecrets redacted><ApproverRow redacted><ApproverUncertain redacted>");
}

TEST_F(ApproverStoreTest, SavesAreCompareAndSetOnThePhase) {
  store().save(std::nullopt, approver_row());
  EXPECT_EQ(approver_failure_of([&] { store().save(std::nullopt, approver_row()); }), "conflict");
  ApproverRow next = approver_row(S::IDENTITY_OK);
  store().save(S::DISCOVERED, next);
  EXPECT_EQ(approver_failure_of([&] { store().save(S::COMPARE, approver_row(S::PARAMS_POSTED)); }), "conflict");
  EXPECT_EQ(approver_failure_of([&] { store().save(S::DISCOVERED, approver_row(S::PARAMS_POSTED)); }), "conflict");
  EXPECT_EQ(store().read(kAccount, kSession).phase, S::IDENTITY_OK);
}

struct RuleCase {
  std::string name;
  std::function<void(ApproverSecrets&)> before;
  std::optional<S> expected;
  std::function<ApproverRow()> row;
};

void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class ApproverRuleTest : public ApproverStoreTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ApproverRuleTest, ABrokenRuleIsUncertainAndWritesNothing) {
  const RuleCase& c = GetParam();
  c.before(store());
  const std::string before = fs::exists(file(".json")) ? read_file(file(".json")) : "";
  EXPECT_EQ(approver_failure_of([&] { store().save(c.expected, c.row()); }), "uncertain");
  EXPECT_EQ(fs::exists(file(".json")) ? read_file(file(".json")) : "", before);
}

void at_compare(ApproverSecrets& s) {
  s.save(std::nullopt, approver_row());
  s.save(S::DISCOVERED, compare_row());
}
void at_posted(ApproverSecrets& s) {
  at_compare(s);
  s.save(S::COMPARE, posted_row());
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ApproverRuleTest,
    ::testing::Values(RuleCase{"created_posted", [](auto&) {}, std::nullopt, [] { return posted_row(); }},
                      RuleCase{"created_with_commit", [](auto&) {}, std::nullopt,
                               [] {
                                 ApproverRow r = ended(compare_row(), S::CANCELLED, "cancelled");
                                 r.commit = commit();
                                 return r;
                               }},
                      RuleCase{"generation_lowered", at_compare, S::COMPARE,
                               [] {
                                 ApproverRow r = compare_row();
                                 r.generation = 2;
                                 return r;
                               }},
                      RuleCase{"c_n_changed", at_compare, S::COMPARE,
                               [] {
                                 ApproverRow r = compare_row();
                                 r.c_n[0] ^= std::byte{1};
                                 return r;
                               }},
                      RuleCase{"kid_changed", at_compare, S::COMPARE,
                               [] {
                                 ApproverRow r = compare_row();
                                 r.kid = kIdempotency;
                                 return r;
                               }},
                      RuleCase{"pinned_key_changed", at_compare, S::COMPARE,
                               [] {
                                 ApproverRow r = compare_row();
                                 r.uak_public = plain(32, 99);
                                 return r;
                               }},
                      RuleCase{"terminal_phase_changed",
                               [](auto& s) {
                                 at_posted(s);
                                 s.save(S::POSTED, ended(posted_row(), S::TRANSFERRED_UNACKNOWLEDGED, "deadline"));
                               },
                               S::TRANSFERRED_UNACKNOWLEDGED,
                               [] { return ended(posted_row(), S::ACKNOWLEDGED, "deadline"); }},
                      RuleCase{"idempotency_key_changed", at_posted, S::POSTED,
                               [] {
                                 ApproverRow r = posted_row();
                                 r.commit->idempotency_key = kKid;
                                 return r;
                               }},
                      RuleCase{"commit_dropped", at_posted, S::POSTED,
                               [] {
                                 ApproverRow r = ended(posted_row(), S::ACKNOWLEDGED, "deadline");
                                 r.commit.reset();
                                 return r;
                               }},
                      RuleCase{"commit_outside_compare", [](auto& s) { s.save(std::nullopt, approver_row()); },
                               S::DISCOVERED,
                               [] {
                                 ApproverRow r = posted_row();
                                 return r;
                               }},
                      RuleCase{"posted_at_raised",
                               [](auto& s) {
                                 at_compare(s);
                                 ApproverRow r = posted_row();
                                 r.transfer_posted_at = kNow + 20;
                                 s.save(S::COMPARE, r);
                               },
                               S::POSTED,
                               [] {
                                 ApproverRow r = posted_row();
                                 r.transfer_posted_at = kNow + 21;
                                 return r;
                               }},
                      RuleCase{"commit_without_h", at_compare, S::COMPARE,
                               [] {
                                 ApproverRow r = posted_row();
                                 r.H.reset();
                                 return r;
                               }},
                      RuleCase{"unknown_reason", [](auto&) {}, std::nullopt,
                               [] {
                                 ApproverRow r = approver_row();
                                 r.terminal_reason = "because";
                                 return r;
                               }},
                      RuleCase{"bad_checkpoint", [](auto&) {}, std::nullopt,
                               [] {
                                 ApproverRow r = approver_row();
                                 r.approver_checkpoint = {std::byte{0}, std::byte{1}};
                                 return r;
                               }},
                      RuleCase{"short_nonce", [](auto&) {}, std::nullopt,
                               [] {
                                 ApproverRow r = approver_row();
                                 r.d_a = filled(31, 1);
                                 return r;
                               }},
                      RuleCase{"payload_without_auth", at_compare, S::COMPARE,
                               [] {
                                 ApproverRow r = posted_row();
                                 r.commit->auth.reset();
                                 return r;
                               }}),
    [](const auto& info) { return info.param.name; });

TEST_F(ApproverStoreTest, TheTransferBytesAreHandedOutNeverAndStoredOnce) {
  at_compare(store());
  const ApproverRow saved = store().save(S::COMPARE, posted_row());
  EXPECT_TRUE(holds_transfer(saved));
  // Stored with them, until the first read.
  ASSERT_TRUE(holds_transfer(*store()._load(kAccount, kSession)));
  const std::string container = read_file(file(".bin"));
  const ApproverRow read = store().read(kAccount, kSession);
  EXPECT_FALSE(holds_transfer(read));
  EXPECT_FALSE(read.d_a || read.approver_params || read.opening);
  EXPECT_EQ(read.H, posted_row().H);
  EXPECT_EQ(read.commit->idempotency_key, kIdempotency);
  EXPECT_FALSE(holds_transfer(*store()._load(kAccount, kSession)));
  EXPECT_NE(read_file(file(".bin")), container);
  EXPECT_EQ(reconciliation_deadline(read), kNow + 10 + 86400);

  // A later save of posted keeps them out, whatever the caller passes.
  ApproverRow again = posted_row();
  again.transfer_posted_at = kNow + 5;
  EXPECT_FALSE(holds_transfer(store().save(S::POSTED, again)));
  EXPECT_EQ(reconciliation_deadline(store().read(kAccount, kSession)), kNow + 5 + 86400);
}

TEST_F(ApproverStoreTest, ATerminalRowLosesTheNonceParamsAndOpening) {
  at_compare(store());
  const ApproverRow stored = store().save(S::COMPARE, ended(compare_row(), S::MISMATCH, "mismatch"));
  EXPECT_FALSE(stored.d_a || stored.approver_params || stored.opening);
  EXPECT_EQ(stored.terminal_state, S::MISMATCH);
  const ApproverRow read = store().read(kAccount, kSession);
  EXPECT_FALSE(read.d_a || read.approver_params || read.opening);
  EXPECT_EQ(read.H, compare_row().H);
  EXPECT_EQ(approver_failure_of([&] { reconciliation_deadline(read); }), "uncertain");
}

TEST_F(ApproverStoreTest, UntrustedStorageLoadsAsUncertainAndIsListedSo) {
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  const std::vector<Case> cases{
      {"pending entry",
       [&] {
         // A publication that stopped after its first step.
         ApproverSecrets::Options o = options();
         o.crash_point = [](std::string_view step) {
           if (step == "entry_pending") throw std::runtime_error("stop");
         };
         ApproverSecrets stopped(vault_, o);
         EXPECT_EQ(approver_failure_of([&] { stopped.save(S::DISCOVERED, compare_row()); }), "storage_failure");
       }},
      {"container without entry", [&] { fs::remove(file(".json")); }},
      {"manifest without entry",
       [&] {
         fs::remove(file(".json"));
         fs::remove(file(".bin"));
       }},
      {"manifest missing", [&] { vault_->delete_secret(manifest_name()); }},
      {"catalogue key missing", [&] { vault_->delete_secret(catalogue_name()); }},
      {"container missing", [&] { fs::remove(file(".bin")); }},
      {"container truncated", [&] { write_file(file(".bin"), read_file(file(".bin")).substr(0, 100)); }},
      {"entry swapped for another session's",
       [&] {
         store().save(std::nullopt, approver_row(S::DISCOVERED, kOtherSession));
         fs::copy_file(file(".json", kOtherSession), file(".json"), fs::copy_options::overwrite_existing);
       }},
      {"container swapped for another session's",
       [&] {
         store().save(std::nullopt, approver_row(S::DISCOVERED, kOtherSession));
         fs::copy_file(file(".bin", kOtherSession), file(".bin"), fs::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    store().save(std::nullopt, approver_row());
    c.damage();
    EXPECT_EQ(read_outcome(), "uncertain");
    EXPECT_EQ(approver_failure_of([&] { store().save(S::DISCOVERED, compare_row()); }), "uncertain");
    const std::vector<ApproverScanEntry> listed = store().rows(kAccount);
    // Listings go by the folder's files; a lone manifest is seen by reads only.
    if (c.name == "manifest without entry") {
      EXPECT_TRUE(listed.empty());
      continue;
    }
    ASSERT_FALSE(listed.empty());
    ASSERT_TRUE(std::holds_alternative<ApproverUncertain>(listed.front()));
    EXPECT_EQ(std::get<ApproverUncertain>(listed.front()), (ApproverUncertain{kAccount, kSession}));
  }
}

TEST_F(ApproverStoreTest, EveryFlippedByteOfTheEntryOrContainerIsUncertain) {
  store().save(std::nullopt, approver_row());
  for (const std::string suffix : {".json", ".bin"}) {
    const std::string original = read_file(file(suffix));
    for (std::size_t at = 0; at < original.size(); ++at) {
      std::string damaged = original;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
      write_file(file(suffix), damaged);
      ASSERT_EQ(read_outcome(), "uncertain") << suffix << " byte " << at;
    }
    write_file(file(suffix), original);
    ASSERT_EQ(read_outcome(), "none");
  }
}

TEST_F(ApproverStoreTest, ARowOfAnotherAccountIsRefused) {
  store().save(std::nullopt, approver_row());
  store().save(std::nullopt, approver_row(S::DISCOVERED, kSession, kOtherAccount));
  // The other account's files planted in this one's place.
  for (const std::string suffix : {".json", ".bin"}) {
    fs::copy_file(file(suffix, kSession, kOtherAccount), file(suffix), fs::copy_options::overwrite_existing);
  }
  EXPECT_EQ(read_outcome(), "uncertain");
  vault_->set_secret(manifest_name(), *vault_text(manifest_name(kSession, kOtherAccount)));
  EXPECT_EQ(read_outcome(), "uncertain");
}

// A home folder reached through a link (/home -> /var/home) holds the
// store, its lock file included; only the program's own folders refuse links.
TEST_F(ApproverStoreTest, DataFolderBehindALinkIsFollowed) {
  fs::create_directories(temp_.path() / "var-home" / "share");
  fs::create_directory_symlink(temp_.path() / "var-home", temp_.path() / "home");
  ApproverSecrets::Options o = options();
  o.pairing_root = temp_.path() / "home" / "share" / "Elvarin.Custody" / "pairing-approver";
  ApproverSecrets linked(vault_, std::move(o));
  linked.save(std::nullopt, approver_row());
  EXPECT_EQ(linked.read(kAccount, kSession).phase, S::DISCOVERED);
  EXPECT_EQ(linked.startup_scan().size(), 1u);
  EXPECT_EQ(linked.accounts(), std::vector<std::string>{kAccount});
  EXPECT_TRUE(fs::is_regular_file(temp_.path() / "var-home" / "share" / "Elvarin.Custody" / "pairing-approver" /
                                  kAccount / ".lock"));
}

TEST_F(ApproverStoreTest, PlantedLinksAreNeverFollowed) {
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases{
      {"entry",
       [&] {
         fs::rename(file(".json"), temp_.path() / "entry");
         fs::create_symlink(temp_.path() / "entry", file(".json"));
       }},
      {"container",
       [&] {
         fs::rename(file(".bin"), temp_.path() / "container");
         fs::create_symlink(temp_.path() / "container", file(".bin"));
       }},
      {"account folder",
       [&] {
         fs::rename(folder(), temp_.path() / "account");
         fs::create_directory_symlink(temp_.path() / "account", folder());
       }},
      {"root",
       [&] {
         fs::rename(root(), temp_.path() / "moved");
         fs::create_directory_symlink(temp_.path() / "moved", root());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    for (const char* name : {"entry", "container", "account", "moved"}) fs::remove_all(temp_.path() / name, ignored);
    reset();
    store().save(std::nullopt, approver_row());
    c.plant();
    EXPECT_EQ(read_outcome(), "uncertain");
  }
}

TEST_F(ApproverStoreTest, ARootEntryThatIsNotAnAccountFailsTheListing) {
  store().save(std::nullopt, approver_row());
  store().save(std::nullopt, approver_row(S::DISCOVERED, kSession, kOtherAccount));
  EXPECT_EQ(store().accounts(), (std::vector<std::string>{kAccount, kOtherAccount}));
  EXPECT_EQ(store().startup_scan().size(), 2u);
  write_file(root() / "notes.txt", "x");
  EXPECT_EQ(approver_failure_of([&] { store().accounts(); }), "uncertain");
  EXPECT_EQ(approver_failure_of([&] { store().startup_scan(); }), "uncertain");
  fs::remove(root() / "notes.txt");
  reset();
  EXPECT_TRUE(store().accounts().empty());
}

TEST_F(ApproverStoreTest, VaultFailuresKeepTheirKindAndOthersAreStorageFailures) {
  store().save(std::nullopt, approver_row());
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultInteractionRequired()));
  EXPECT_EQ(read_outcome(), "interaction_required");
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(7)));
  EXPECT_EQ(read_outcome(), "unavailable:-1");
  vault_->fail_reads(nullptr);
  vault_->fail_writes(std::make_exception_ptr(std::runtime_error("disk")));
  EXPECT_EQ(approver_failure_of([&] { store().save(S::DISCOVERED, approver_row(S::IDENTITY_OK)); }), "storage_failure");
  vault_->fail_writes(nullptr);
  // The interrupted publication left an entry marked pending.
  EXPECT_EQ(read_outcome(), "uncertain");
}

}  // namespace
}  // namespace elvarin::pairing
