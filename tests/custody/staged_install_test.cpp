// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/staged_install.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "custody_fixtures.h"
#include "custody_store_fixtures.h"

namespace elvarin::custody {
namespace {

using Fields = std::function<CustodyRecordFields()>;
// The purpose that has to be named when a test reads the recovery secret back out of a record.
constexpr CustodyPurpose kRead = CustodyPurpose::RECOVERY;

// These three differ from the secrets in the shared fixtures, so a merge has to see them as other
// words or other keys.
security::SecureBytes other_rk() { return secret_run(0x10, 16); }
security::SecureBytes other_uk() { return secret_run(0x60, 32); }
security::SecureBytes other_uak() { return secret_run(0x80, 32); }

// A full record at a chosen revision. Leaving out the epoch clears it, which gives a live record
// that never learned one.
CustodyRecordFields full_at(std::int64_t rrev, std::optional<std::int64_t> epoch = std::nullopt) {
  CustodyRecordFields fields = full_fields();
  fields.captured_rrev = rrev;
  fields.key_epoch = epoch;
  return fields;
}

// Replaces both private keys and leaves the words alone; with_other_words does the reverse. A
// genuine replacement changes both, so the cases combine the two helpers, or use just one to break
// the rule.
CustodyRecordFields with_other_keys(CustodyRecordFields fields) {
  fields.uk_private = other_uk();
  fields.uak_seed = other_uak();
  return fields;
}

CustodyRecordFields with_other_words(CustodyRecordFields fields) {
  fields.recovery_secret = other_rk();
  return fields;
}

// One checkpoint entry of org id ...9a<last> with the given fields.
std::vector<std::byte> entry(int last, int authority, int epoch, int digest, int floor, int status) {
  // Authority, epoch and floor are each written into a single byte, so they must stay within 0 to
  // 255. entry(1, 5, 9, 0x11, 3, 1) puts 5 at byte 19, 9 at byte 27, 0x11 in all 32 bytes from 28
  // to 59, 3 at byte 63 and 1 at byte 64.
  std::vector<std::byte> bytes = checkpoint_entry(last);
  bytes[19] = static_cast<std::byte>(authority);
  bytes[27] = static_cast<std::byte>(epoch);
  std::fill(bytes.begin() + 28, bytes.begin() + 60, static_cast<std::byte>(digest));
  bytes[63] = static_cast<std::byte>(floor);
  bytes[64] = static_cast<std::byte>(status);
  return bytes;
}

// The fields are held as functions, so the records are built when the test runs and not while the
// cases are being registered. A case that omits the epoch passes nullopt, meaning that no
// replacement of the keys is claimed.
struct RefusedMerge {
  std::string name;
  Fields staged;
  std::optional<Fields> live;
  std::optional<std::int64_t> epoch;
};

void PrintTo(const RefusedMerge& c, std::ostream* out) { *out << c.name; }

class RefusedMergeTest : public ::testing::TestWithParam<RefusedMerge> {};

TEST_P(RefusedMergeTest, IsRecordChanged) {
  const RefusedMerge& c = GetParam();
  const CustodyRecord staged = record_of(c.staged());
  std::optional<CustodyRecord> live;
  if (c.live) live = record_of((*c.live)());
  EXPECT_EQ(failure_of([&] { merge_for_promotion(staged, live, c.epoch); }), "record_changed");
}

// The epoch cases each break one condition of a replacement. The claimed epoch must equal the
// staged one (6 against 5 fails), lie ahead of the live one (4 against 4 fails) by at most 16 (21
// against 4 is 17), and not be 1. The revision must rise (2 over 2 fails), and the words must be
// new along with the keys.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedMergeTest,
    ::testing::Values(
        RefusedMerge{"PendingOverFull", pending_fields, full_fields},
        RefusedMerge{"OverATombstone", full_fields,
                     [] {
                       // Apart from this flag the live record equals the staged one, so the
                       // tombstone alone causes the refusal.
                       CustodyRecordFields f = full_fields();
                       f.tombstone = true;
                       return f;
                     }},
        RefusedMerge{"OverAnAmbiguityMarker", full_fields,
                     [] {
                       // Again the same record but for the marker: while an earlier promotion is
                       // unresolved, nothing may be installed over it.
                       CustodyRecordFields f = full_fields();
                       f.ambiguity_marker = PendingPromote(kSession, kDigestA);
                       return f;
                     }},
        RefusedMerge{"OtherWordsOverPending", [] { return with_other_words(identity_fields()); }, pending_fields},
        RefusedMerge{"PairingOverPending", uk_only_fields, pending_fields},
        RefusedMerge{"OverWordsWithoutKeys", full_fields,
                     [] {
                       // Words without either private key leave nothing to compare the staged keys
                       // with, so even matching words are not enough.
                       CustodyRecordFields f = full_fields();
                       f.uk_private.reset();
                       f.uak_seed.reset();
                       return f;
                     }},
        RefusedMerge{"EpochSeventeenAhead", [] { return with_other_words(with_other_keys(full_at(3, 21))); },
                     [] { return full_at(2, 4); }, 21},
        RefusedMerge{"EpochOne", [] { return with_other_words(with_other_keys(full_at(3, 1))); },
                     [] { return full_at(2); }, 1},
        RefusedMerge{"EpochNotAhead", [] { return with_other_words(with_other_keys(full_at(3, 4))); },
                     [] { return full_at(2, 4); }, 4},
        RefusedMerge{"EpochNotTheStagedOne", [] { return with_other_words(with_other_keys(full_at(3, 5))); },
                     [] { return full_at(2, 4); }, 6},
        RefusedMerge{"SameWordsOtherKeysAfterRotation", [] { return with_other_keys(full_at(3, 5)); },
                     [] { return full_at(2, 4); }, 5},
        RefusedMerge{"ReplacementNotNewerRevision", [] { return with_other_words(with_other_keys(full_at(2, 5))); },
                     [] { return full_at(2, 4); }, 5},
        RefusedMerge{"OtherKeysOverFull", [] { return with_other_keys(full_fields()); }, full_fields},
        RefusedMerge{"PairingWithOtherKeysOverFull", [] { return with_other_keys(uk_only_fields()); }, full_fields},
        RefusedMerge{"WordsWithOtherKeysOverPairing", [] { return with_other_keys(full_fields()); }, uk_only_fields},
        RefusedMerge{"OlderWordsOverPairing", [] { return full_at(2); },
                     [] {
                       // The paired device knows revision 3, while the staged words were captured
                       // at 2. Accepting them would take the device back to older words.
                       CustodyRecordFields f = uk_only_fields();
                       f.captured_rrev = 3;
                       f.captured_blob_digest = kDigestB;
                       return f;
                     }}),
    [](const auto& info) { return info.param.name; });

TEST(MergeForPromotionTest, WithNothingLiveTheStagedRecordInstalls) {
  const CustodyRecord staged = record_of(pending_fields());
  EXPECT_EQ(merge_for_promotion(staged, std::nullopt), staged);
  // A live record with only an account and a time holds no custody, and must be treated just like
  // having no live record.
  CustodyRecordFields none;
  none.account_id = kAccount;
  none.captured_at = 1.0;
  EXPECT_EQ(merge_for_promotion(staged, record_of(none)), staged);
}

// The live record is the unconfirmed form of the same enrolment, so the staged one may replace it.
// Checkpoints are the exception to "staged wins": entries for different organisations are joined,
// and the result is ordered by id, with the live entry 1 before the staged entry 2.
TEST(MergeForPromotionTest, ConfirmingAnEnrolmentKeepsTheStagedRecordAndMergesCheckpoints) {
  CustodyRecordFields live = pending_fields();
  live.checkpoint = checkpoint_list({entry(1, 5, 9, 0x11, 3, 1)});
  CustodyRecordFields staged = identity_fields();
  staged.checkpoint = checkpoint_list({entry(2, 5, 9, 0x22, 3, 1)});
  const CustodyRecord merged = merge_for_promotion(record_of(staged), record_of(live));
  EXPECT_EQ(merged.metadata().state, CustodyState::FULL);
  EXPECT_EQ(merged.checkpoint(), checkpoint_list({entry(1, 5, 9, 0x11, 3, 1), entry(2, 5, 9, 0x22, 3, 1)}));
}

// The staged record has keys but no words, so taking it whole would lose the recovery secret. The
// merge keeps the live metadata, key id, blob and words, and takes just the outbox and
// installation status that the pairing needs to finish.
TEST(MergeForPromotionTest, APairingInstallOverFullCustodyKeepsTheLiveWords) {
  CustodyRecordFields staged = uk_only_fields();
  staged.ack_outbox = AckOutbox(kSession, kDigestB, 0);
  staged.installation = InstallationStatus::staged(kSession);
  const CustodyRecord live = record_of(identity_fields());
  const CustodyRecord merged = merge_for_promotion(record_of(staged), live);
  EXPECT_EQ(merged.metadata(), live.metadata());
  EXPECT_EQ(merged.key_id(), live.key_id());
  EXPECT_EQ(merged.canonical_registration_blob(), live.canonical_registration_blob());
  EXPECT_TRUE(*merged.recovery_secret(kRead) == rk());
  EXPECT_EQ(merged.ack_outbox(), staged.ack_outbox);
  EXPECT_EQ(merged.installation(), staged.installation);
}

TEST(MergeForPromotionTest, WordsOverAPairedDeviceTakeTheStagedWords) {
  // Both sides are at revision 2: equal is new enough here, while a live revision of 3 is refused
  // in the cases above.
  CustodyRecordFields live = uk_only_fields();
  live.captured_rrev = 2;
  live.captured_blob_digest = kDigestB;
  const CustodyRecord staged = record_of(full_at(2));
  const CustodyRecord merged = merge_for_promotion(staged, record_of(live));
  EXPECT_EQ(merged, staged);
  // A paired device that never learned its revision takes the words too.
  EXPECT_EQ(merge_for_promotion(staged, record_of(uk_only_fields())), staged);
}

TEST(MergeForPromotionTest, AReplacementSixteenEpochsAheadWithNewWordsIsAccepted) {
  // 20 is exactly 16 ahead of the live epoch 4, the furthest step that is accepted; 21 is refused
  // above. The revision also rises from 2 to 3, and both words and keys are new.
  const CustodyRecord staged = record_of(with_other_words(with_other_keys(full_at(3, 20))));
  const CustodyRecord merged = merge_for_promotion(staged, record_of(full_at(2, 4)), 20);
  EXPECT_EQ(merged, staged);
  // A live record without an epoch bounds nothing but the staged claim.
  EXPECT_EQ(merge_for_promotion(staged, record_of(full_at(2)), 20), staged);
}

// An absent list is nullopt, which is kept apart from a list that is present.
struct CheckpointMerge {
  std::string name;
  std::optional<std::vector<std::vector<std::byte>>> staged;
  std::optional<std::vector<std::vector<std::byte>>> live;
  std::optional<std::vector<std::vector<std::byte>>> merged;
};

void PrintTo(const CheckpointMerge& c, std::ostream* out) { *out << c.name; }

class CheckpointMergeTest : public ::testing::TestWithParam<CheckpointMerge> {};

TEST_P(CheckpointMergeTest, GivesTheMergedList) {
  const CheckpointMerge& c = GetParam();
  // Passes absence through unchanged, so the case with neither side expects nullopt back and not
  // an empty list.
  const auto list = [](const auto& entries) {
    return entries ? std::optional(checkpoint_list(*entries)) : std::nullopt;
  };
  EXPECT_EQ(merge_checkpoint(list(c.staged), list(c.live)), list(c.merged));
}

using Entries = std::vector<std::vector<std::byte>>;

// Authority is compared before epoch, so (6, 1) beats (5, 9). When the staged entry is newer its
// digest wins and the status becomes 2, even if both sides had 1. The larger floor is kept
// whichever side wins: 7 from the live side in one case, 9 from the staged side in another. On an
// exact tie the live entry stays as it is, status included.
INSTANTIATE_TEST_SUITE_P(
    Lists, CheckpointMergeTest,
    ::testing::Values(
        CheckpointMerge{"BothAbsent", std::nullopt, std::nullopt, std::nullopt},
        CheckpointMerge{"OnlyStaged", Entries{entry(1, 5, 9, 1, 3, 1)}, std::nullopt, Entries{entry(1, 5, 9, 1, 3, 1)}},
        CheckpointMerge{"OnlyLive", std::nullopt, Entries{entry(1, 5, 9, 1, 3, 2)}, Entries{entry(1, 5, 9, 1, 3, 2)}},
        CheckpointMerge{"DisjointInOrder", Entries{entry(3, 5, 9, 1, 3, 1)}, Entries{entry(1, 5, 9, 1, 3, 1)},
                        Entries{entry(1, 5, 9, 1, 3, 1), entry(3, 5, 9, 1, 3, 1)}},
        CheckpointMerge{"StagedNewerTakesStatusTwoAndTheLargerFloor", Entries{entry(1, 5, 10, 2, 1, 1)},
                        Entries{entry(1, 5, 9, 1, 7, 1)}, Entries{entry(1, 5, 10, 2, 7, 2)}},
        CheckpointMerge{"StagedNewerAuthorityWinsOverEpoch", Entries{entry(1, 6, 1, 2, 1, 1)},
                        Entries{entry(1, 5, 9, 1, 1, 1)}, Entries{entry(1, 6, 1, 2, 1, 2)}},
        CheckpointMerge{"LiveNewerKeepsItsStatus", Entries{entry(1, 5, 8, 2, 9, 2)}, Entries{entry(1, 5, 9, 1, 3, 1)},
                        Entries{entry(1, 5, 9, 1, 9, 1)}},
        CheckpointMerge{"TieKeepsLive", Entries{entry(1, 5, 9, 1, 3, 2)}, Entries{entry(1, 5, 9, 1, 3, 1)},
                        Entries{entry(1, 5, 9, 1, 3, 1)}}),
    [](const auto& info) { return info.param.name; });

// Both entries claim authority 5 and epoch 9 for one organisation but carry different digests.
// Neither is newer, so the merge has no ground for choosing and refuses.
TEST(CheckpointMergeTest, TheSamePairWithAnotherDigestIsRecordChanged) {
  EXPECT_EQ(failure_of([] {
              merge_checkpoint(checkpoint_list({entry(1, 5, 9, 2, 3, 1)}), checkpoint_list({entry(1, 5, 9, 1, 3, 1)}));
            }),
            "record_changed");
}

// The lists have 40 and 25 entries with no id in common, so each is within the limit alone and
// only the merged 65 go past 64.
TEST(CheckpointMergeTest, MoreThanSixtyFourEntriesIsCorrupt) {
  Entries live;
  Entries staged;
  for (int i = 0; i < 40; ++i) live.push_back(entry(i, 5, 9, 1, 3, 1));
  for (int i = 40; i < 65; ++i) staged.push_back(entry(i, 5, 9, 1, 3, 1));
  EXPECT_EQ(failure_of([&] { merge_checkpoint(checkpoint_list(staged), checkpoint_list(live)); }), "corrupt");
}

// failure_of gives "none" when nothing is thrown. The two refusals are kept apart: a record with
// no custody, or with words but no keys, is "corrupt", while a tombstone is well formed but not
// installable and gives "record_changed".
TEST(InstallShapeTest, AcceptsOnlyInstallableRecords) {
  EXPECT_EQ(failure_of([] { require_install_shape(record_of(full_fields())); }), "none");
  EXPECT_EQ(failure_of([] { require_install_shape(record_of(uk_only_fields())); }), "none");
  EXPECT_EQ(failure_of([] { require_install_shape(record_of(pending_fields())); }), "none");
  CustodyRecordFields none;
  none.account_id = kAccount;
  none.captured_at = 1.0;
  EXPECT_EQ(failure_of([&] { require_install_shape(record_of(none)); }), "corrupt");
  CustodyRecordFields words_only = full_fields();
  words_only.uk_private.reset();
  words_only.uak_seed.reset();
  EXPECT_EQ(failure_of([&] { require_install_shape(record_of(words_only)); }), "corrupt");
  CustodyRecordFields tombstone = full_fields();
  tombstone.tombstone = true;
  EXPECT_EQ(failure_of([&] { require_install_shape(record_of(tombstone)); }), "record_changed");
}

}  // namespace
}  // namespace elvarin::custody
