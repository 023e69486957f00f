// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/backup_ack.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "custody/backup_ack_store.h"
#include "custody/entry_names.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/vault_value.h"
#include "custody_fixtures.h"
#include "security/key_vault_error.h"
#include "support/fault_vault.h"
#include "support/raised.h"

namespace elvarin::custody {
namespace {

// Tests the backup acknowledgement as text, its storage in a key vault, and the size rule for a
// credential body. One valid record exists both as this exact text and as the value from
// confirmed(), and most refused texts are this one with a single edit. The store tests use a vault
// whose reads, writes and deletes can be made to fail, and show that loading, saving and clearing
// each report trouble differently. The size tests count UTF-16 bytes on both sides of the limit.
const std::string kAckText = R"({"account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01","dismissed_until":1767312000.5,)"
                             R"("key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02","rrev":3,"version":1})";

// Must stay equal to kAckText member by member. The time ends in .5, which a double holds exactly,
// so comparing after a round trip is reliable.
BackupAck confirmed() { return BackupAck{kAccount, kKeyId, 3, 1767312000.5}; }

// Changes the first match only. It throws when the text is absent, because a case that silently
// kept the valid text would no longer test its defect.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

TEST(BackupAckTest, EncodesSortedAndCompact) {
  EXPECT_EQ(confirmed().encode(), kAckText);
  EXPECT_EQ(BackupAck::decode(kAckText, kAccount), confirmed());
  // A record without a key is valid as long as key_id and rrev are both empty. Empty members are
  // written as null, not left out.
  const BackupAck reminder_only{kAccount, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(reminder_only.encode(),
            R"({"account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01","dismissed_until":null,"key_id":null,)"
            R"("rrev":null,"version":1})");
  EXPECT_EQ(BackupAck::decode(reminder_only.encode(), kAccount), reminder_only);
}

TEST(BackupAckTest, TheLastOfARepeatedMemberCounts) {
  const std::string repeated = replaced(kAckText, R"("rrev":3,)", R"("rrev":1,"rrev":3,)");
  EXPECT_EQ(BackupAck::decode(repeated, kAccount), confirmed());
  // The checks apply to the value that counts: 3 followed by 0 is refused, even though the first
  // value was valid.
  const std::string repeated_to_zero = replaced(kAckText, R"("rrev":3,)", R"("rrev":3,"rrev":0,)");
  EXPECT_THROW(BackupAck::decode(repeated_to_zero, kAccount), RecoveryCopyStateError);
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct AckCase {
  const char* name;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the
// object's raw bytes.
void PrintTo(const AckCase& c, std::ostream* out) { *out << c.name; }

class RefusedBackupAck : public ::testing::TestWithParam<AckCase> {};

TEST_P(RefusedBackupAck, DoesNotDecode) {
  const auto error = test_support::raised<RecoveryCopyStateError>([] { BackupAck::decode(GetParam().text, kAccount); });
  // Ends the test if nothing was thrown, before the error is dereferenced.
  ASSERT_TRUE(error);
  // The message is the same for every case, so it does not reveal which check refused the text.
  EXPECT_STREQ(error->what(), "invalid_recovery_copy_state");
  EXPECT_EQ(error->type_token(), "RecoveryCopyStateError");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedBackupAck,
    ::testing::Values(
        AckCase{"key_id_without_rrev", replaced(kAckText, R"("rrev":3)", R"("rrev":null)")},
        AckCase{"rrev_without_key_id",
                replaced(kAckText, R"("key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02")", R"("key_id":null)")},
        AckCase{"rrev_0", replaced(kAckText, R"("rrev":3)", R"("rrev":0)")},
        AckCase{"rrev_2_pow_31", replaced(kAckText, R"("rrev":3)", R"("rrev":2147483648)")},
        AckCase{"rrev_as_float", replaced(kAckText, R"("rrev":3)", R"("rrev":3.0)")},
        AckCase{"rrev_as_boolean", replaced(kAckText, R"("rrev":3)", R"("rrev":true)")},
        AckCase{"empty_key_id",
                replaced(kAckText, R"("key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02")", R"("key_id":"")")},
        AckCase{"key_id_as_number",
                replaced(kAckText, R"("key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02")", R"("key_id":7)")},
        AckCase{"another_account", replaced(kAckText, "9f00-3c5d7e8f9a01", "9f00-3c5d7e8f9aff")},
        AckCase{"account_in_upper_case",
                replaced(kAckText, "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01", "0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01")},
        AckCase{"version_2", replaced(kAckText, R"("version":1)", R"("version":2)")},
        AckCase{"version_as_text", replaced(kAckText, R"("version":1)", R"("version":"1")")},
        AckCase{"dismissed_nan", replaced(kAckText, "1767312000.5", "NaN")},
        AckCase{"dismissed_infinite", replaced(kAckText, "1767312000.5", "-Infinity")},
        AckCase{"dismissed_overflowing", replaced(kAckText, "1767312000.5", "1e999")},
        AckCase{"dismissed_as_text", replaced(kAckText, "1767312000.5", "\"soon\"")},
        AckCase{"missing_member", replaced(kAckText, R"("dismissed_until":1767312000.5,)", "")},
        AckCase{"extra_member", replaced(kAckText, R"("version":1})", R"("version":1,"words":null})")},
        AckCase{"array", "[]"}, AckCase{"not_json", "backup"},
        AckCase{"oversized", kAckText + std::string(1281 - kAckText.size(), ' ')}),
    [](const auto& info) { return std::string(info.param.name); });

// Encoding applies the rules as well, so a bad record fails before it can be stored. The list
// includes an id that is not UTF-8, one of 1300 letters that makes the text too long, and a record
// whose fifth member differs from the default the others use.
TEST(BackupAckTest, AnInvalidRecordIsNeverEncoded) {
  const std::vector<BackupAck> invalid = {
      BackupAck{kAccount, kKeyId, std::nullopt, std::nullopt},
      BackupAck{kAccount, std::nullopt, 1, std::nullopt},
      BackupAck{kAccount, kKeyId, 0, std::nullopt},
      BackupAck{"", std::nullopt, std::nullopt, std::nullopt},
      BackupAck{kAccount, std::nullopt, std::nullopt, std::numeric_limits<double>::quiet_NaN()},
      BackupAck{kAccount, std::string("\xff"), 1, std::nullopt},
      BackupAck{kAccount, std::string(1300, 'k'), 1, std::nullopt},
      BackupAck{kAccount, kKeyId, 1, std::nullopt, 2},
  };
  for (const BackupAck& ack : invalid) EXPECT_THROW(ack.encode(), RecoveryCopyStateError);
}

class BackupAckStoreTest : public ::testing::Test {
 protected:
  // Declared before store_ because members are initialised in this order and the store is built
  // from it. The test keeps its own pointer to set faults and look at entries. Each test gets a
  // new fixture, so no fault carries over.
  std::shared_ptr<test_support::FaultVault> vault_ = std::make_shared<test_support::FaultVault>();
  BackupAckStore store_{vault_};
  const std::string entry_ = std::string(BACKUP_ACK_PREFIX) + kAccount;
};

TEST_F(BackupAckStoreTest, SavesLoadsAndClearsItsEntry) {
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
  store_.save(confirmed());
  // The entry name is written out in full here, so a changed prefix, under which saved entries
  // would no longer be found, fails this test.
  EXPECT_EQ(vault_->get_secret("protection.backup_ack.v1." + kAccount)->text(), kAckText);
  EXPECT_EQ(store_.load(kAccount), confirmed());
  store_.clear(kAccount);
  EXPECT_EQ(vault_->get_secret(entry_), std::nullopt);
  // Clearing an entry that is already gone is not an error.
  EXPECT_NO_THROW(store_.clear(kAccount));
}

// Loading reports damage, a foreign account and a vault failure all as no acknowledgement, so the
// caller gets an empty result and no exception.
TEST_F(BackupAckStoreTest, ADamagedOrForeignEntryLoadsAsNothing) {
  vault_->set_secret(entry_, "{");
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
  // Another account's acknowledgement under this account's name.
  vault_->set_secret(entry_, replaced(kAckText, "9f00-3c5d7e8f9a01", "9f00-3c5d7e8f9aff"));
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
  // Puts back a valid entry, so the empty results that follow can only come from the failing
  // reads.
  vault_->set_secret(entry_, kAckText);
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
  vault_->fail_reads(std::make_exception_ptr(security::KeyVaultInteractionRequired()));
  EXPECT_EQ(store_.load(kAccount), std::nullopt);
}

// Saving turns a vault failure into the same error that an invalid record gives, so callers handle
// one type.
TEST_F(BackupAckStoreTest, AFailedSaveIsTheStateError) {
  vault_->fail_writes(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_THROW(store_.save(confirmed()), RecoveryCopyStateError);
  // Removes the fault, so the next failure comes from the record itself, which has a key id but no
  // rrev.
  vault_->fail_writes(nullptr);
  EXPECT_THROW(store_.save(BackupAck{kAccount, kKeyId, std::nullopt, std::nullopt}), RecoveryCopyStateError);
  // Neither failed attempt may leave an entry behind.
  EXPECT_EQ(vault_->get_secret(entry_), std::nullopt);
}

// Unlike load and save, clear lets the vault's own exception through, so the caller learns that
// the entry may still be there.
TEST_F(BackupAckStoreTest, AFailedClearPassesToTheCaller) {
  vault_->fail_deletes(std::make_exception_ptr(security::KeyVaultInteractionRequired()));
  EXPECT_THROW(store_.clear(kAccount), security::KeyVaultInteractionRequired);
}

struct FitCase {
  const char* name;
  std::string text;
  bool fits;
};

void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class CredentialBlobFit : public ::testing::TestWithParam<FitCase> {};

// The limit works out at 2560 bytes: 1280 ASCII letters take 2 bytes each and fit, while 1281 take
// 2562 and do not.
TEST_P(CredentialBlobFit, CountsUtf16LittleEndianBytes) {
  EXPECT_EQ(body_fits_credential_blob(GetParam().text), GetParam().fits);
}

// The count is in units, not bytes, so a multi-byte character can be repeated whole.
std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text.append(unit);
  return text;
}

// The length in UTF-8 does not decide: 1280 euro signs are 3840 bytes there but 2560 in UTF-16, so
// they fit. 640 characters outside the basic plane take 4 bytes each and also reach 2560. The last
// two texts are short but have no valid UTF-16 form, so they do not fit.
INSTANTIATE_TEST_SUITE_P(Texts, CredentialBlobFit,
                         ::testing::Values(FitCase{"empty", "", true},
                                           FitCase{"ascii_1280", std::string(1280, 'a'), true},
                                           FitCase{"ascii_1281", std::string(1281, 'a'), false},
                                           // U+00E9: two UTF-8 bytes, two UTF-16 bytes.
                                           FitCase{"latin_1280", repeated("\xc3\xa9", 1280), true},
                                           FitCase{"latin_1281", repeated("\xc3\xa9", 1281), false},
                                           // U+20AC: three UTF-8 bytes, still two UTF-16 bytes.
                                           FitCase{"euro_1280", repeated("\xe2\x82\xac", 1280), true},
                                           // U+1F600: four bytes either way.
                                           FitCase{"astral_640", repeated("\xf0\x9f\x98\x80", 640), true},
                                           FitCase{"astral_641", repeated("\xf0\x9f\x98\x80", 641), false},
                                           FitCase{"astral_700", repeated("\xf0\x9f\x98\x80", 700), false},
                                           FitCase{"invalid_utf8", "\xff", false},
                                           FitCase{"lone_surrogate", "\xed\xa0\x80", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::custody
