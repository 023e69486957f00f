// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_record.h"

#include <fmt/format.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "custody/custody_error.h"
#include "custody_fixtures.h"
#include "support/raised.h"

namespace elvarin::custody {
namespace {

using security::SecureBytes;

// Writes two lower-case digits for each byte with no separator, so bytes 0x0a and 0xff become
// "0aff". std::to_integer is needed because the hex format applies to integers and not to
// std::byte.
std::string hex_of(const SecureBytes& bytes) {
  std::string hex;
  for (const std::byte b : bytes.bytes()) hex += fmt::format("{:02x}", std::to_integer<unsigned>(b));
  return hex;
}

// Turns a refused build into its failure code. If make accepts the fields, the test is marked as
// failed before CORRUPT is returned, so a row that expects CORRUPT cannot pass by that fallback
// value. An exception of another type is not caught and fails the test through GoogleTest.
CustodyFailure refusal_of(CustodyRecordFields fields) {
  try {
    CustodyRecord::make(std::move(fields));
  } catch (const CustodyError& error) {
    return error.code();
  }
  ADD_FAILURE() << "the record was accepted";
  return CustodyFailure::CORRUPT;
}

// One refused shape: base builds an acceptable set of fields and change breaks it. The code
// defaults to CORRUPT, so a row names a code only where it expects something else.
struct RefusalCase {
  const char* name;
  std::function<CustodyRecordFields()> base;
  std::function<void(CustodyRecordFields&)> change;
  CustodyFailure code = CustodyFailure::CORRUPT;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusedRecord : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedRecord, NamesTheFirstFailedRule) {
  CustodyRecordFields fields = GetParam().base();
  GetParam().change(fields);
  EXPECT_EQ(refusal_of(std::move(fields)), GetParam().code);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The operand is widened before the shift because 2147483648 does not fit in a 32-bit int. It is
// one above 2147483647, the largest epoch that the accepted shapes use.
constexpr std::int64_t k2Pow31 = std::int64_t{1} << 31;

// The blob with one member replaced.
core::json::Value blob_with(const char* name, core::json::Value value) {
  // Works on a fresh sample blob. A name that is already there is overwritten, and a new one such
  // as "extra" is added, which makes a member too many.
  core::json::Value blob = sample_blob();
  blob[name] = std::move(value);
  return blob;
}

// Changes one byte and keeps the length, so a refusal comes from the content and not from the
// size. Index 0 holds the version, index 1 falls in the UK and index 64 in the UAK. The index is
// not checked here, so callers must stay inside the unit.
SecureBytes unit_with(std::size_t at, int value) {
  SecureBytes bytes = unit();
  bytes.bytes()[at] = static_cast<std::byte>(value);
  return bytes;
}

// Rows follow the order in which the rules are numbered. Where breaking one rule would also break
// another, the row clears the extra fields too, so that the rule it is named after is the one left
// to refuse the record. Keep to this when adding a row, because nearly all rules share the CORRUPT
// code and the code alone does not tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedRecord,
    ::testing::Values(
        // 1: the account id, before anything else.
        RefusalCase{"account_not_uuid", full_fields, [](auto& f) { f.account_id = "account"; },
                    CustodyFailure::INVALID_ACCOUNT_ID},
        RefusalCase{"account_refused_before_state", full_fields,
                    [](auto& f) {
                      // The third group begins with 6 where kAccount has 7, so this is a
                      // well-formed UUID of another version. The state and time below are wrong
                      // too, and would give CORRUPT if they were looked at first.
                      f.account_id = "0190a5d1-7c2e-6a4b-9f00-3c5d7e8f9a01";
                      f.state = static_cast<CustodyState>(9);
                      f.captured_at = kNaN;
                    },
                    CustodyFailure::INVALID_ACCOUNT_ID},
        // 2 to 5: metadata.
        RefusalCase{"state_outside_set", full_fields, [](auto& f) { f.state = static_cast<CustodyState>(9); }},
        RefusalCase{"captured_at_nan", full_fields, [](auto& f) { f.captured_at = kNaN; }},
        RefusalCase{"captured_at_infinite", full_fields,
                    [](auto& f) { f.captured_at = std::numeric_limits<double>::infinity(); }},
        RefusalCase{"rrev_without_digest", full_fields, [](auto& f) { f.captured_blob_digest.reset(); }},
        RefusalCase{"digest_without_rrev", full_fields, [](auto& f) { f.captured_rrev.reset(); }},
        RefusalCase{"rrev_negative", full_fields, [](auto& f) { f.captured_rrev = -1; }},
        RefusalCase{"rrev_2_pow_31", full_fields, [](auto& f) { f.captured_rrev = k2Pow31; }},
        RefusalCase{"digest_upper_case", full_fields, [](auto& f) { f.captured_blob_digest = std::string(64, 'A'); }},
        RefusalCase{"key_epoch_negative", full_fields, [](auto& f) { f.key_epoch = -1; }},
        RefusalCase{"key_epoch_2_pow_31", full_fields, [](auto& f) { f.key_epoch = k2Pow31; }},
        // 6: key identity.
        RefusalCase{"key_id_alone", full_fields, [](auto& f) { f.key_id = kKeyId; }},
        RefusalCase{"unit_without_key_id", identity_fields, [](auto& f) { f.key_id.reset(); }},
        RefusalCase{"blob_missing", identity_fields, [](auto& f) { f.registration_blob.reset(); }},
        RefusalCase{"unit_missing", identity_fields, [](auto& f) { f.custody_unit.reset(); }},
        RefusalCase{"key_id_upper_case", identity_fields,
                    [](auto& f) { f.key_id = "0190A5D1-7C2E-7B4B-8F00-3C5D7E8F9A02"; }},
        RefusalCase{"key_id_version_4", identity_fields,
                    [](auto& f) { f.key_id = "0190a5d1-7c2e-4b4b-8f00-3c5d7e8f9a02"; }},
        RefusalCase{"unit_64_bytes", identity_fields, [](auto& f) { f.custody_unit = secret_run(2, 64); }},
        RefusalCase{"unit_version_1", identity_fields, [](auto& f) { f.custody_unit = unit_with(0, 1); }},
        RefusalCase{"identity_on_uk_only", identity_fields,
                    [](auto& f) {
                      // The recovery secret is removed because UK_ONLY may not hold one. What
                      // remains is a registration blob beside UK_ONLY; the same fields without the
                      // blob are accepted as uk_only_with_key_id_and_unit.
                      f.state = CustodyState::UK_ONLY;
                      f.recovery_secret.reset();
                    }},
        RefusalCase{"blob_extra_member", identity_fields, [](auto& f) { f.registration_blob = blob_with("extra", 1); }},
        RefusalCase{"blob_version_3", identity_fields, [](auto& f) { f.registration_blob = blob_with("v", 3); }},
        RefusalCase{"blob_not_object", identity_fields, [](auto& f) { f.registration_blob = core::json::Value(2); }},
        RefusalCase{"blob_rrev_0", identity_fields, [](auto& f) { f.registration_blob = blob_with("rrev", 0); }},
        RefusalCase{"pending_blob_rrev_2", pending_fields, [](auto& f) { f.registration_blob = blob_with("rrev", 2); }},
        RefusalCase{"uk_beside_unit_differs", identity_fields, [](auto& f) { f.uk_private = secret_run(0x21, 32); }},
        RefusalCase{"uak_beside_unit_differs", identity_fields, [](auto& f) { f.uak_seed = secret_run(0x41, 32); }},
        RefusalCase{"uk_beside_unit_short", identity_fields, [](auto& f) { f.uk_private = secret_run(0x20, 31); }},
        // 7: pending.
        RefusalCase{"pending_without_identity", full_fields, [](auto& f) { f.state = CustodyState::PENDING; }},
        RefusalCase{"pending_rrev_2", pending_fields, [](auto& f) { f.captured_rrev = 2; }},
        RefusalCase{"pending_digest_not_blobs", pending_fields, [](auto& f) { f.captured_blob_digest = kDigestA; }},
        // 8: the recovery secret.
        RefusalCase{"full_without_rk", full_fields, [](auto& f) { f.recovery_secret.reset(); }},
        RefusalCase{"pending_without_rk", pending_fields, [](auto& f) { f.recovery_secret.reset(); }},
        RefusalCase{"rk_15_bytes", full_fields, [](auto& f) { f.recovery_secret = secret_run(0, 15); }},
        RefusalCase{"rk_17_bytes", full_fields, [](auto& f) { f.recovery_secret = secret_run(0, 17); }},
        RefusalCase{"full_without_rrev", full_fields,
                    [](auto& f) {
                      // Both halves of the capture go together. Removing just one would be refused
                      // by the earlier rule that revision and digest are both present or both
                      // absent, and the rule that FULL needs a capture would not be reached.
                      f.captured_rrev.reset();
                      f.captured_blob_digest.reset();
                    }},
        RefusalCase{"uk_only_with_rk", full_fields, [](auto& f) { f.state = CustodyState::UK_ONLY; }},
        RefusalCase{"none_with_rk", full_fields,
                    [](auto& f) {
                      // NONE may hold neither the recovery secret nor the keys. The keys are
                      // cleared here so that the recovery secret is the one secret left;
                      // none_with_uk does the reverse.
                      f.state = CustodyState::NONE;
                      f.uk_private.reset();
                      f.uak_seed.reset();
                    }},
        // 9 and 10: UK and UAK.
        RefusalCase{"uk_without_uak", full_fields, [](auto& f) { f.uak_seed.reset(); }},
        RefusalCase{"uak_without_uk", full_fields, [](auto& f) { f.uk_private.reset(); }},
        RefusalCase{"uk_31_bytes", full_fields, [](auto& f) { f.uk_private = secret_run(0x20, 31); }},
        RefusalCase{"uak_33_bytes", full_fields, [](auto& f) { f.uak_seed = secret_run(0x40, 33); }},
        RefusalCase{"uk_only_without_uk", full_fields,
                    [](auto& f) {
                      // Both keys are cleared, since leaving one would break the rule that UK and
                      // UAK come as a pair. The recovery secret goes as well because UK_ONLY may
                      // not have it.
                      f.state = CustodyState::UK_ONLY;
                      f.recovery_secret.reset();
                      f.uk_private.reset();
                      f.uak_seed.reset();
                    }},
        RefusalCase{"none_with_uk", full_fields,
                    [](auto& f) {
                      f.state = CustodyState::NONE;
                      f.recovery_secret.reset();
                    }},
        // 11 and 13: checkpoint and install bookkeeping.
        RefusalCase{"checkpoint_one_byte", full_fields,
                    [](auto& f) { f.checkpoint = std::vector<std::byte>{std::byte{0}}; }},
        RefusalCase{"checkpoint_out_of_order", full_fields,
                    [](auto& f) {
                      // Entry 5 before entry 4 is refused, while the copy tests below build a
                      // record with 4 before 5.
                      f.checkpoint = checkpoint_list({checkpoint_entry(5), checkpoint_entry(4)});
                    }},
        RefusalCase{"outbox_for_another_session", full_fields,
                    [](auto& f) {
                      // The outbox has to name the session of the installation beside it. The
                      // accepted bookkeeping shape uses kSession for both.
                      f.installation = InstallationStatus::staged(kSession);
                      f.ack_outbox = AckOutbox(kOtherSession, kDigestA);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// A shape that make must accept. Many of these are the near neighbours of refused rows and mark
// the other side of the same rule.
struct AcceptedCase {
  const char* name;
  std::function<CustodyRecordFields()> fields;
};

void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }

class AcceptedRecord : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedRecord, Builds) { EXPECT_NO_THROW(CustodyRecord::make(GetParam().fields())); }

INSTANTIATE_TEST_SUITE_P(Shapes, AcceptedRecord,
                         ::testing::Values(AcceptedCase{"full_keyless", full_fields},
                                           AcceptedCase{"full_with_identity", identity_fields},
                                           AcceptedCase{"pending", pending_fields},
                                           AcceptedCase{"full_rk_alone",
                                                        [] {
                                                          CustodyRecordFields f = full_fields();
                                                          // FULL does not require the keys, but they must
                                                          // leave as a pair, since one without the other is
                                                          // refused.
                                                          f.uk_private.reset();
                                                          f.uak_seed.reset();
                                                          return f;
                                                        }},
                                           AcceptedCase{"identity_with_matching_keys",
                                                        [] {
                                                          CustodyRecordFields f = identity_fields();
                                                          // Keys given beside a custody unit are redundant,
                                                          // and are accepted because they equal the ones
                                                          // inside it. A different or shortened key in the
                                                          // same place is refused.
                                                          f.uk_private = uk();
                                                          f.uak_seed = uak();
                                                          return f;
                                                        }},
                                           AcceptedCase{"uk_only",
                                                        [] {
                                                          CustodyRecordFields f = full_fields();
                                                          f.state = CustodyState::UK_ONLY;
                                                          f.recovery_secret.reset();
                                                          return f;
                                                        }},
                                           AcceptedCase{"uk_only_with_key_id_and_unit",
                                                        [] {
                                                          CustodyRecordFields f = identity_fields();
                                                          f.state = CustodyState::UK_ONLY;
                                                          f.recovery_secret.reset();
                                                          // With the blob gone, a key id and unit may stay on
                                                          // a UK_ONLY record. FULL with the same key id needs
                                                          // the blob.
                                                          f.registration_blob.reset();
                                                          return f;
                                                        }},
                                           AcceptedCase{"none",
                                                        [] {
                                                          CustodyRecordFields f;
                                                          f.account_id = kAccount;
                                                          // A negative time is accepted, because the time has
                                                          // to be finite and not positive. The state is left
                                                          // at its default in this shape.
                                                          f.captured_at = -5;
                                                          return f;
                                                        }},
                                           AcceptedCase{"empty_checkpoint_and_bookkeeping",
                                                        [] {
                                                          CustodyRecordFields f = full_fields();
                                                          // A list with no entries is still a valid encoded
                                                          // checkpoint and differs from having no checkpoint
                                                          // at all.
                                                          f.checkpoint = checkpoint_list({});
                                                          f.installation = InstallationStatus::installed(kSession, 3.5);
                                                          f.ack_outbox = AckOutbox(kSession, kDigestA, 2, 4.5);
                                                          // The marker may name another session than the
                                                          // installation, unlike the outbox above it, which
                                                          // must match.
                                                          f.ambiguity_marker = PendingPromote(kOtherSession, kDigestB);
                                                          f.tombstone = true;
                                                          f.key_epoch = 2147483647;
                                                          return f;
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CustodyRecordTest, NormalizesTheAccountAndHoldsTheMetadata) {
  CustodyRecordFields fields = full_fields();
  // The account id is accepted in upper case and held in lower case, so the comparison with
  // kAccount below succeeds. A key id gets no such treatment: the upper-case one in the refusal
  // table is rejected.
  fields.account_id = "0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01";
  fields.captured_at = 17;  // an integer time is held as a double
  const CustodyRecord record = CustodyRecord::make(std::move(fields));
  const CustodyStatus expected{CustodyState::FULL, 1, kBlobDigest, 17.0, kAccount, 2};
  EXPECT_EQ(record.metadata(), expected);
  EXPECT_FALSE(record.has_key_identity());
  EXPECT_FALSE(record.tombstone());
}

// The fields give a custody unit and no separate keys, so custody_material has to take the UK and
// UAK out of the unit. Equality works on the resulting keys, which is why repeating them beside
// the unit makes no difference.
TEST(CustodyRecordTest, KeyIdentityTakesTheKeysFromTheUnit) {
  const CustodyRecord record = CustodyRecord::make(identity_fields());
  EXPECT_TRUE(record.has_key_identity());
  const auto material = record.custody_material(CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  EXPECT_EQ(material->uk, uk());
  EXPECT_EQ(material->uak, uak());
  EXPECT_EQ(record.custody_unit(CustodyPurpose::PASSWORD_MANAGER_SAVE), unit());
  EXPECT_EQ(record.recovery_secret(CustodyPurpose::REVEAL_AFTER_REAUTHENTICATION), rk());
  // Equal to the same record given its keys beside the unit.
  CustodyRecordFields with_keys = identity_fields();
  with_keys.uk_private = uk();
  with_keys.uak_seed = uak();
  EXPECT_EQ(record, CustodyRecord::make(std::move(with_keys)));
}

// The record holds all three secrets, so the refusal can only come from the purpose. The value 3
// is cast in from outside the enumerators, and each accessor must check it before handing anything
// out.
TEST(CustodyRecordTest, SecretAccessorsRefuseAPurposeOutsideTheSet) {
  const CustodyRecord record = CustodyRecord::make(identity_fields());
  const auto purpose = static_cast<CustodyPurpose>(3);
  const std::vector<std::function<void()>> reads = {[&] { record.recovery_secret(purpose); },
                                                    [&] { record.custody_material(purpose); },
                                                    [&] { record.custody_unit(purpose); }};
  for (const auto& read : reads) {
    const auto error = test_support::raised<CustodyError>(read);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), CustodyFailure::CORRUPT);
  }
}

// A record without these secrets answers with nullopt when the purpose is valid, so callers have
// to test the optional. An exception is kept for a purpose outside the set.
TEST(CustodyRecordTest, AbsentSecretsReadAsNone) {
  CustodyRecordFields fields = full_fields();
  fields.uk_private.reset();
  fields.uak_seed.reset();
  const CustodyRecord rk_only = CustodyRecord::make(std::move(fields));
  EXPECT_EQ(rk_only.custody_material(CustodyPurpose::RECOVERY), std::nullopt);
  EXPECT_EQ(rk_only.custody_unit(CustodyPurpose::RECOVERY), std::nullopt);
  EXPECT_EQ(rk_only.registration_blob(), std::nullopt);
}

TEST(CustodyRecordTest, RegistrationBlobIsADetachedCanonicalCopy) {
  CustodyRecordFields fields = identity_fields();
  // Members in another order: the record keeps the canonical form.
  fields.registration_blob =
      core::json::Value{{"rrev", 1}, {"ct", sample_blob()["ct"]}, {"v", 2}, {"nonce", sample_blob()["nonce"]}};
  const CustodyRecord record = CustodyRecord::make(std::move(fields));
  std::optional<core::json::Value> blob = record.registration_blob();
  ASSERT_TRUE(blob);
  // Both sides are dumped in canonical form, so the comparison does not depend on member order.
  EXPECT_EQ(core::json::dump(*blob, core::json::canonical()), core::json::dump(sample_blob(), core::json::canonical()));
  (*blob)["rrev"] = 9;
  // The edit above changed the caller's copy to 9. A second call still gives 1, so the accessor
  // does not expose the record's own blob.
  EXPECT_EQ((*record.registration_blob())["rrev"], 1);
  EXPECT_EQ(record, CustodyRecord::make(identity_fields()));
}

TEST(CustodyRecordEquality, ComparesEverySecretAndField) {
  const CustodyRecord base = CustodyRecord::make(identity_fields());
  EXPECT_EQ(base, CustodyRecord::make(identity_fields()));
  // Each entry makes one change that still passes validation, because make would otherwise throw
  // before the comparison is reached. The unit is changed at bytes 1 and 64 in turn, so that a
  // difference in either key is noticed. A field added to the record needs an entry here if it is
  // part of equality.
  const std::vector<std::pair<const char*, std::function<void(CustodyRecordFields&)>>> changes = {
      {"rk", [](auto& f) { f.recovery_secret = secret_run(0x01, 16); }},
      {"unit (uk)", [](auto& f) { f.custody_unit = unit_with(1, 0x99); }},
      {"unit (uak)", [](auto& f) { f.custody_unit = unit_with(64, 0x99); }},
      {"captured_at", [](auto& f) { f.captured_at = 1767225600.123457; }},
      {"key_id", [](auto& f) { f.key_id = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a0e"; }},
      {"key_epoch", [](auto& f) { f.key_epoch = 0; }},
      {"blob", [](auto& f) { f.registration_blob = blob_with("nonce", "AQIDBAUGBwgJCgsN"); }},
      {"checkpoint", [](auto& f) { f.checkpoint = checkpoint_list({}); }},
      {"installation", [](auto& f) { f.installation = InstallationStatus::staged(kSession); }},
      {"outbox", [](auto& f) { f.ack_outbox = AckOutbox(kSession, kDigestA); }},
      {"tombstone", [](auto& f) { f.tombstone = true; }},
      {"marker", [](auto& f) { f.ambiguity_marker = PendingPromote(kSession, kDigestA); }},
  };
  for (const auto& [name, change] : changes) {
    CustodyRecordFields fields = identity_fields();
    change(fields);
    EXPECT_FALSE(base == CustodyRecord::make(std::move(fields))) << name;
  }
}

// The reference says where a checkpoint is kept and is not part of the record's content. Two
// containers with the same digest therefore give equal records, as does having no reference. The
// last check confirms that the references really differ, without which the equality would show
// nothing.
TEST(CustodyRecordEquality, IgnoresTheCheckpointReference) {
  CustodyRecordFields fields = full_fields();
  fields.checkpoint = checkpoint_list({checkpoint_entry(4)});
  const CustodyRecord record = CustodyRecord::make(std::move(fields));
  const CustodyRecord in_one = record.with_checkpoint_reference(CheckpointReference(kContainer, kCheckpointDigest));
  const CustodyRecord in_other =
      record.with_checkpoint_reference(CheckpointReference("ffeeddccbbaa99887766554433221100", kCheckpointDigest));
  EXPECT_EQ(in_one, in_other);
  EXPECT_EQ(in_one, record);
  EXPECT_NE(in_one.checkpoint_reference(), in_other.checkpoint_reference());
}

TEST(CustodyRecordTest, AReferenceMustNameTheCheckpointItCarries) {
  CustodyRecordFields fields = full_fields();
  fields.checkpoint = checkpoint_list({checkpoint_entry(4)});
  const CustodyRecord record = CustodyRecord::make(std::move(fields));
  // The record's checkpoint has the digest kCheckpointDigest, so a reference with kDigestA is well
  // formed but names other content. It is refused when attached, not when constructed.
  const auto error = test_support::raised<CustodyError>(
      [&] { record.with_checkpoint_reference(CheckpointReference(kContainer, kDigestA)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CustodyFailure::CORRUPT);
  // These two fail in the constructor on form alone: a container id of 31 characters, and a digest
  // written in upper case.
  EXPECT_THROW(CheckpointReference(std::string(31, 'a'), kDigestA), CustodyError);
  EXPECT_THROW(CheckpointReference(kContainer, std::string(64, 'F')), CustodyError);
}

// make takes no reference, so it is attached in a second step. The entry must stay the one that
// kCheckpointDigest was computed for, or with_checkpoint_reference throws.
CustodyRecord referenced_full_record() {
  CustodyRecordFields fields = full_fields();
  fields.checkpoint = checkpoint_list({checkpoint_entry(4)});
  return CustodyRecord::make(std::move(fields))
      .with_checkpoint_reference(CheckpointReference(kContainer, kCheckpointDigest));
}

TEST(CustodyRecordCopy, KeepsTheReferenceOnlyWhileTheCheckpointIsUnchanged) {
  const CustodyRecord source = referenced_full_record();

  // Fields left untouched in the changes are carried over, so setting the tombstone keeps the
  // secrets, the checkpoint and its reference.
  CustodyRecordChanges tombstone;
  tombstone.tombstone = true;
  const CustodyRecord dead = source.with_changes(std::move(tombstone));
  EXPECT_TRUE(dead.tombstone());
  EXPECT_EQ(dead.checkpoint_reference(), source.checkpoint_reference());
  EXPECT_EQ(dead.recovery_secret(CustodyPurpose::RECOVERY), rk());

  CustodyRecordChanges same_bytes;
  // Setting the checkpoint to equal bytes counts as unchanged: the decision rests on the content
  // and not on whether the field was assigned.
  same_bytes.checkpoint = checkpoint_list({checkpoint_entry(4)});
  EXPECT_EQ(source.with_changes(std::move(same_bytes)).checkpoint_reference(), source.checkpoint_reference());

  CustodyRecordChanges other_bytes;
  other_bytes.checkpoint = checkpoint_list({checkpoint_entry(4), checkpoint_entry(5)});
  EXPECT_EQ(source.with_changes(std::move(other_bytes)).checkpoint_reference(), std::nullopt);

  CustodyRecordChanges removed;
  // An explicit null removes the value, whereas a field that is not set keeps it. The reference
  // has to go too, since it would name a checkpoint the record no longer holds.
  removed.checkpoint = core::Field<std::vector<std::byte>>::null();
  const CustodyRecord without = source.with_changes(std::move(removed));
  EXPECT_EQ(without.checkpoint(), std::nullopt);
  EXPECT_EQ(without.checkpoint_reference(), std::nullopt);
}

TEST(CustodyRecordCopy, AttachesKeyIdentityAndRemovesTheMarker) {
  CustodyRecordFields fields = full_fields();
  fields.ambiguity_marker = PendingPromote(kSession, kDigestA);
  const CustodyRecord source = CustodyRecord::make(std::move(fields));

  CustodyRecordChanges changes;
  // Key id, unit and blob are set in one change because a record with just part of them is
  // refused. The source already holds the UK and UAK, and they must agree with the ones in the
  // unit.
  changes.key_id = kKeyId;
  changes.custody_unit = unit();
  changes.registration_blob = sample_blob();
  changes.ambiguity_marker = core::Field<PendingPromote>::null();
  const CustodyRecord attached = source.with_changes(std::move(changes));
  EXPECT_EQ(attached, CustodyRecord::make(identity_fields()));
}

// with_changes runs the same rules on the combined result as make does on new fields. A change
// that looks valid by itself can therefore be refused because of what the source still holds.
TEST(CustodyRecordCopy, ValidatesTheResultAgain) {
  const CustodyRecord source = CustodyRecord::make(full_fields());
  const std::vector<std::pair<const char*, std::function<CustodyRecordChanges()>>> refused = {
      {"full without rk",
       [] {
         CustodyRecordChanges c;
         c.recovery_secret = core::Field<SecureBytes>::null();
         return c;
       }},
      {"unit with another uk",
       [] {
         CustodyRecordChanges c;
         c.key_id = kKeyId;
         // Byte 1 belongs to the UK, so the unit now disagrees with the UK carried over from the
         // source.
         c.custody_unit = unit_with(1, 0x99);
         c.registration_blob = sample_blob();
         return c;
       }},
      {"uk_only keeping rk",
       [] {
         CustodyRecordChanges c;
         // Changing the state does not drop the secrets that the new state forbids. The caller has
         // to null the recovery secret in the same change.
         c.state = CustodyState::UK_ONLY;
         return c;
       }},
  };
  for (const auto& [name, changes] : refused) {
    // The init-capture gives the lambda an ordinary reference to the structured binding, which not
    // every language version lets a lambda capture directly.
    const auto error = test_support::raised<CustodyError>([&, &changes = changes] { source.with_changes(changes()); });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->code(), CustodyFailure::CORRUPT) << name;
  }
}

// Streams, fmt and GoogleTest's printer are separate routes to text, so each is checked. Format
// options still apply to the placeholder: it has 23 characters, and right-aligned in a width of 25
// it gets two spaces in front.
TEST(CustodyRecordRedaction, EveryPrintableFormIsThePlaceholder) {
  const CustodyRecord record = referenced_full_record();
  std::ostringstream out;
  out << record;
  EXPECT_EQ(out.str(), "CustodyRecord(redacted)");
  EXPECT_EQ(fmt::format("{}", record), "CustodyRecord(redacted)");
  EXPECT_EQ(fmt::format("[{:>25}]", record), "[  CustodyRecord(redacted)]");
  EXPECT_EQ(::testing::PrintToString(record), "CustodyRecord(redacted)");
  EXPECT_EQ(::testing::PrintToString(std::optional<CustodyRecord>(record)), "(CustodyRecord(redacted))");
}

TEST(CustodyRecordRedaction, AFailedAssertionShowsNoSecret) {
  const CustodyRecord a = CustodyRecord::make(identity_fields());
  CustodyRecordFields other = identity_fields();
  // The two records differ in the recovery secret alone, so the comparison below must fail and
  // GoogleTest has to print both of them.
  other.recovery_secret = secret_run(0x70, 16);
  const CustodyRecord b = CustodyRecord::make(std::move(other));

  ::testing::TestPartResultArray failures;
  {
    // The reporter collects the deliberate failure in the array instead of failing this test. It
    // works until the end of the inner block, so the assertions after it are reported normally
    // again.
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    EXPECT_EQ(a, b);
  }
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  EXPECT_NE(message.find("CustodyRecord(redacted)"), std::string::npos) << message;
  // Looks for the secrets in hex, for both ids, and for text that a raw dump would bring, such as
  // GoogleTest's "object <" prefix. A failure names the text that was found.
  for (const std::string& secret : {hex_of(rk()), hex_of(secret_run(0x70, 16)), hex_of(uk()), kAccount, kKeyId,
                                    std::string("AAECAwQF"), std::string("object <")}) {
    EXPECT_EQ(message.find(secret), std::string::npos) << secret;
  }
  // GoogleTest's byte dump writes bytes as spaced hex pairs: none may appear.
  EXPECT_EQ(message.find("00-01"), std::string::npos);
  // The dump joins the two bytes of a pair with a hyphen and separates pairs with a space. Bytes
  // 20 21 that start at an odd offset, such as byte 1 of a unit, fall into two pairs and would be
  // printed with a space.
  EXPECT_EQ(message.find("20 21"), std::string::npos);
}

}  // namespace
}  // namespace elvarin::custody
