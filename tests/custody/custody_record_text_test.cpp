// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_record_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "custody/custody_error.h"
#include "custody/vault_value.h"
#include "custody_fixtures.h"
#include "support/freed_memory_probe.h"
#include "support/raised.h"

namespace elvarin::custody {
namespace {

using security::SecureBytes;

// Written from the stored-text rules (sorted keys, no white space, "uk" and
// "uak" null beside the unit, the checkpoint as its reference), not by the
// writer under test.
const std::string kFullText =
    R"({"account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01",)"
    R"("ack_outbox":{"attempt_count":3,"last_attempt":1767225700.5,)"
    R"("receipt_digest":"abababababababababababababababababababababababababababababababab",)"
    R"("session_id":"0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03"},)"
    R"("ambiguity_marker":null,"captured_at":1767225600.123456,)"
    R"("captured_blob_digest":"1ef79b86460c8b94d88256a19393d39332941ddc3f72dad4b2ed0f3909d6e61e","captured_rrev":1,)"
    R"("checkpoint":{"container_id":"00112233445566778899aabbccddeeff",)"
    R"("digest":"0a224e46d57e1f855b99761e0c5df42a7e96dbec0f2a08313c47252ba379bbc5"},)"
    R"("custody_unit":"AiAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4_QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8",)"
    R"("installation":{"at":1767225650.25,"kind":"installed","session_id":"0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03"},)"
    R"("key_epoch":4,"key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02",)"
    R"("registration_blob":{"ct":"oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr_AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3-)"
    R"(Dh4uPk5ebn6Onq6-zt7u_w","nonce":"AQIDBAUGBwgJCgsM","rrev":1,"v":2},)"
    R"("rk":"AAECAwQFBgcICQoLDA0ODw","state":"full","tombstone":false,"uak":null,"uk":null,"version":2})";

// The reader takes captured_at as an integer here, although the writer produces it with a
// fraction. Members that exist only in version 2, such as tombstone or installation, must be
// absent from a version 1 text, not null.
const std::string kVersion1Text =
    R"({"account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01","captured_at":1700000000,)"
    R"("captured_blob_digest":null,"captured_rrev":null,"rk":null,"state":"uk_only",)"
    R"("uak":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8","uk":"ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8",)"
    R"("version":1})";

// What the writer must produce from kVersion1Text. Members that version 1 lacks appear as null,
// tombstone appears as false, and 1700000000 becomes 1700000000.0. The key identity members
// (key_id, key_epoch, custody_unit, registration_blob) are left out entirely rather than written
// as null, and with no unit present, uk and uak keep their own values.
const std::string kVersion1WrittenBack =
    R"({"account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01","ack_outbox":null,"ambiguity_marker":null,)"
    R"("captured_at":1700000000.0,"captured_blob_digest":null,"captured_rrev":null,"checkpoint":null,)"
    R"("installation":null,"rk":null,"state":"uk_only","tombstone":false,)"
    R"("uak":"QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8","uk":"ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8",)"
    R"("version":2})";

// Must stay equal to the receipt_digest inside kFullText, because full_record() builds its outbox
// from this constant and is compared with that text.
const std::string kReceiptDigest = "abababababababababababababababababababababababababababababababab";

// The checkpoint member of kFullText.
const std::string kReferenceMember = R"("checkpoint":{"container_id":"00112233445566778899aabbccddeeff",)"
                                     R"("digest":"0a224e46d57e1f855b99761e0c5df42a7e96dbec0f2a08313c47252ba379bbc5"})";

// The one checkpoint list shared by full_record(), ServingLoader and the inline form further down.
// All three must agree, or the equality checks between a read record and full_record() fail.
std::vector<std::byte> stored_checkpoint() { return checkpoint_list({checkpoint_entry(4)}); }

// Builds in code the record that kFullText spells out, so each value here has its counterpart in
// that text: epoch 4, installation at 1767225650.25, three attempts. The outbox uses the
// installation's session because a text whose two sessions differ is refused.
CustodyRecord full_record() {
  CustodyRecordFields fields = identity_fields();
  fields.key_epoch = 4;
  fields.checkpoint = stored_checkpoint();
  fields.installation = InstallationStatus::installed(kSession, 1767225650.25);
  fields.ack_outbox = AckOutbox(kSession, kReceiptDigest, 3, 1767225700.5);
  // The reference is attached after make(). Without it the record would hold only the list itself,
  // and encode_record refuses such a record.
  return CustodyRecord::make(std::move(fields))
      .with_checkpoint_reference(CheckpointReference(kContainer, kCheckpointDigest));
}

// A loader that serves the one stored checkpoint and remembers what it was asked.
struct ServingLoader {
  // Holds one element per call, in call order, so its size tells how often decode_record went to
  // the loader.
  std::vector<CheckpointReference> asked;
  // The lambda captures this, so the object must stay where it was built while the loader is in
  // use. It returns the same list for any reference; a test that cares which one was requested
  // must look at asked.
  CheckpointLoader loader{[this](const CheckpointReference& reference) {
    asked.push_back(reference);
    return stored_checkpoint();
  }};
};

// Changes only the first occurrence of from, so a case must choose a fragment whose first match is
// the place it means. A fragment that does not occur throws; otherwise the text would stay
// unchanged and the case would test something other than its name says.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

// Returns the code with which decode_record refuses the text. Only CustodyError is caught, so an
// exception of another type escapes and fails the calling test.
CustodyFailure read_refusal(const std::string& text, const CheckpointLoader* loader) {
  try {
    decode_record(text, kAccount, loader);
  } catch (const CustodyError& error) {
    return error.code();
  }
  // The failure is recorded before the return, so the test fails even where the caller expects
  // CORRUPT and its own comparison passes. The value returned afterwards only satisfies the
  // signature.
  ADD_FAILURE() << "the text was read";
  return CustodyFailure::CORRUPT;
}

// Compares whole texts, so a change in member order, number form or null handling shows up here
// even if the reader would still accept the result.
TEST(CustodyRecordText, WritesTheFullRecordExactly) {
  const SecureBytes text = encode_record(full_record());
  EXPECT_EQ(text.text(), kFullText);
  // The form is the canonical writer's.
  EXPECT_EQ(core::json::dump(core::json::parse_strict(text.text(), text.size()), core::json::canonical()), text.text());
}

// Covers the round trip in both directions: text to record to the same text. The checkpoint
// arrives through the loader, which must be asked exactly once and with the reference from the
// text.
TEST(CustodyRecordText, ReadsTheFullRecordBackEqual) {
  ServingLoader serving;
  const CustodyRecord record = decode_record(kFullText, kAccount, &serving.loader);
  EXPECT_EQ(record, full_record());
  EXPECT_EQ(record.checkpoint_reference(), CheckpointReference(kContainer, kCheckpointDigest));
  ASSERT_EQ(serving.asked.size(), 1u);
  EXPECT_EQ(serving.asked[0], CheckpointReference(kContainer, kCheckpointDigest));
  // UK and UAK come from the unit.
  const auto material = record.custody_material(CustodyPurpose::RECOVERY);
  // An assertion rather than an expectation, since the next lines dereference material.
  ASSERT_TRUE(material);
  EXPECT_EQ(material->uk, uk());
  EXPECT_EQ(material->uak, uak());
  // Writing again works because reading kept the checkpoint reference along with the loaded list.
  EXPECT_EQ(encode_record(record).text(), kFullText);
  // The entry's account may be given in any case; the text must hold the canonical id.
  EXPECT_EQ(decode_record(kFullText, "0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01", &serving.loader), record);
}

// No loader is passed, since a version 1 text has no checkpoint member to resolve. The upgrade
// takes place on reading: metadata already reports version 2 before anything is written.
TEST(CustodyRecordText, ReadsVersion1AndWritesItBackAsVersion2) {
  const CustodyRecord record = decode_record(kVersion1Text, kAccount);
  EXPECT_EQ(record.metadata().state, CustodyState::UK_ONLY);
  EXPECT_EQ(record.metadata().version, 2);
  EXPECT_FALSE(record.tombstone());
  EXPECT_EQ(record.checkpoint(), std::nullopt);
  EXPECT_EQ(record.installation(), std::nullopt);
  EXPECT_EQ(record.ack_outbox(), std::nullopt);
  EXPECT_EQ(record.ambiguity_marker(), std::nullopt);
  EXPECT_EQ(encode_record(record).text(), kVersion1WrittenBack);
  // The upgraded text reads back to an equal record, so the conversion loses nothing that record
  // equality compares.
  EXPECT_EQ(decode_record(kVersion1WrittenBack, kAccount), record);
}

// A paired device's record keeps the key identity without a recovery blob.
TEST(CustodyRecordText, APairedRecordWithAKeyIdentityReadsBackEqual) {
  // Starts from fields with a key identity and removes what a uk_only record of this kind does not
  // carry.
  CustodyRecordFields fields = identity_fields();
  fields.state = CustodyState::UK_ONLY;
  fields.recovery_secret.reset();
  fields.registration_blob.reset();
  // Cleared so that the record can be written without a reference and read without a loader.
  fields.checkpoint.reset();
  const CustodyRecord record = CustodyRecord::make(std::move(fields));
  const SecureBytes text = encode_record(record);
  const CustodyRecord read = decode_record(text.text(), kAccount);
  EXPECT_EQ(read, record);
  EXPECT_EQ(read.key_id(), record.key_id());
  EXPECT_FALSE(read.registration_blob());
  EXPECT_EQ(read.custody_unit(CustodyPurpose::RECOVERY), record.custody_unit(CustodyPurpose::RECOVERY));
}

// The values cover the edges of the double format: the smallest subnormal (5e-324), the largest
// finite value, negative zero and a time before 1970. Each goes through captured_at and the
// installation time, two separate places in the text.
TEST(CustodyRecordText, TimesReadBackBitForBit) {
  for (const double at : {1767225600.123456, 0.1, 1e-300, 5e-324, -0.0, 1.7976931348623157e308, -1767225600.5}) {
    CustodyRecordFields fields = full_fields();
    fields.captured_at = at;
    fields.installation = InstallationStatus::installed(kSession, at);
    const CustodyRecord record = CustodyRecord::make(std::move(fields));
    const CustodyRecord back = decode_record(encode_record(record).text(), kAccount);
    // Compares bit patterns because == treats -0.0 and 0.0 as equal, so a lost sign would pass
    // unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.metadata().captured_at), std::bit_cast<std::uint64_t>(at)) << at;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back.installation()->at()), std::bit_cast<std::uint64_t>(at)) << at;
    EXPECT_EQ(back, record);
  }
}

// One refused text and the name under which its test is listed. The text is a function, so it is
// built when the test runs; a fragment that replaced() cannot find then fails that single test
// instead of disturbing registration.
struct TextCase {
  const char* name;
  std::function<std::string()> text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in
// messages; without it the parameter would appear as a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class RefusedStoredText : public ::testing::TestWithParam<TextCase> {};

// A working loader is supplied on purpose. With none, even the unchanged kFullText is refused as
// CORRUPT because of its checkpoint reference, and every case built on it would pass for the wrong
// reason.
TEST_P(RefusedStoredText, IsCorrupt) {
  ServingLoader serving;
  EXPECT_EQ(read_refusal(GetParam().text(), &serving.loader), CustodyFailure::CORRUPT);
}

// A case made by one edit to kFullText. The strings are captured by value because the lambda runs
// long after these parameters are gone.
TextCase full_with(const char* name, std::string from, std::string to) {
  return TextCase{name, [from, to] { return replaced(kFullText, from, to); }};
}

// The same for kVersion1Text, to check the separate member set of version 1.
TextCase v1_with(const char* name, std::string from, std::string to) {
  return TextCase{name, [from, to] { return replaced(kVersion1Text, from, to); }};
}

// Most cases differ from a readable text in one detail, so the refusal can be traced to that
// detail. In rk_with_leftover_bits, 22 base64url characters carry 132 bits for 16 bytes; changing
// the final w to x sets one of the four unused bits, which a lenient decoder would drop. In
// outbox_of_another_session the first match is the outbox, since ack_outbox sorts before
// installation, so the two sessions no longer agree. Case names become test names and must be
// unique, using only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedStoredText,
    ::testing::Values(
        TextCase{"empty", [] { return std::string(); }}, TextCase{"not_json", [] { return std::string("custody"); }},
        TextCase{"array", [] { return std::string("[]"); }},
        TextCase{"byte_order_mark", [] { return "\xEF\xBB\xBF" + kFullText; }},
        TextCase{"trailing_text", [] { return kFullText + "{}"; }},
        full_with("extra_member", R"("version":2})", R"("version":2,"note":1})"),
        full_with("missing_member", R"("tombstone":false,)", ""),
        full_with("duplicated_member", R"("version":2})", R"("version":2,"version":2})"),
        full_with("duplicated_nested_member", R"("kind":"installed",)", R"("kind":"installed","kind":"installed",)"),
        full_with("unit_without_key_id", R"("key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02",)", ""),
        full_with("key_id_with_unit_renamed", R"("custody_unit":"AiAhIiMk)", R"("unit":"AiAhIiMk)"),
        full_with("key_id_null", R"("key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02")", R"("key_id":null)"),
        full_with("padded_rk", R"("AAECAwQFBgcICQoLDA0ODw")", R"("AAECAwQFBgcICQoLDA0ODw==")"),
        full_with("padded_unit", R"(W1xdXl8")", R"(W1xdXl8=")"),
        full_with("standard_alphabet_unit", "PT4_QEFC", "PT4/QEFC"),
        full_with("rk_with_leftover_bits", R"(ODw")", R"(ODx")"),
        full_with("rk_15_bytes", R"("AAECAwQFBgcICQoLDA0ODw")", R"("AAECAwQFBgcICQoLDA0O")"),
        full_with("uk_beside_a_different_unit", R"("uk":null)",
                  R"("uk":"ISEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8")"),
        full_with("account_in_upper_case", R"("account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01")",
                  R"("account_id":"0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01")"),
        full_with("another_account", R"("account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01")",
                  R"("account_id":"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff")"),
        full_with("version_3", R"("version":2})", R"("version":3})"),
        full_with("version_as_text", R"("version":2})", R"("version":"2"})"),
        full_with("version_as_float", R"("version":2})", R"("version":2.0})"),
        full_with("version_as_boolean", R"("version":2})", R"("version":true})"),
        full_with("state_in_upper_case", R"("state":"full")", R"("state":"FULL")"),
        full_with("state_unknown", R"("state":"full")", R"("state":"partial")"),
        full_with("tombstone_as_text", R"("tombstone":false)", R"("tombstone":"false")"),
        full_with("tombstone_as_number", R"("tombstone":false)", R"("tombstone":0)"),
        full_with("captured_at_as_text", R"("captured_at":1767225600.123456)", R"("captured_at":"1767225600")"),
        full_with("captured_at_as_boolean", R"("captured_at":1767225600.123456)", R"("captured_at":true)"),
        full_with("captured_rrev_as_float", R"("captured_rrev":1,)", R"("captured_rrev":1.0,)"),
        full_with("installation_extra_member", R"("kind":"installed",)", R"("kind":"installed","x":1,)"),
        full_with("installation_without_at", R"("at":1767225650.25,)", ""),
        full_with("installation_kind_unknown", R"("kind":"installed")", R"("kind":"promoted")"),
        full_with("installation_at_as_text", R"("at":1767225650.25)", R"("at":"1767225650.25")"),
        full_with("outbox_negative_count", R"("attempt_count":3)", R"("attempt_count":-1)"),
        full_with("outbox_count_as_float", R"("attempt_count":3)", R"("attempt_count":3.0)"),
        full_with("outbox_of_another_session", R"("session_id":"0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03"},)",
                  R"("session_id":"0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a0f"},)"),
        full_with("marker_missing_digest", R"("ambiguity_marker":null)",
                  R"("ambiguity_marker":{"session_id":"0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03"})"),
        full_with("checkpoint_container_upper_case", "00112233445566778899aabbccddeeff",
                  "00112233445566778899AABBCCDDEEFF"),
        full_with("checkpoint_extra_member", R"("checkpoint":{)", R"("checkpoint":{"bytes":null,)"),
        full_with("checkpoint_as_number", kReferenceMember, R"("checkpoint":5)"),
        full_with("blob_extra_member", R"("rrev":1,"v":2})", R"("rrev":1,"v":2,"w":0})"),
        full_with("blob_version_3", R"("rrev":1,"v":2})", R"("rrev":1,"v":3})"),
        v1_with("version_1_with_a_version_2_member", R"("version":1})", R"("tombstone":false,"version":1})"),
        v1_with("version_1_with_key_identity", R"("version":1})",
                R"("key_id":"0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02","version":1})"),
        v1_with("version_1_missing_uk", R"("uk":"ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8",)", "")),
    [](const auto& info) { return std::string(info.param.name); });

// A bad key_epoch is the exception to the strict reading above: the record is still accepted and
// only the epoch is dropped. By contrast, a captured_rrev of 1.0 makes the whole text corrupt.
TEST(CustodyRecordText, AnEpochOutOfRangeReadsAsNone) {
  ServingLoader serving;
  // 2147483648 is one past the largest accepted epoch, and 18446744073709551616 is 2 to the power
  // 64, which fits no 64-bit integer. The rest have the wrong sign or the wrong JSON type,
  // including 4.0, whose numeric value would be in range.
  for (const char* epoch : {"2147483648", "-1", "\"4\"", "true", "4.0", "null", "18446744073709551616"}) {
    const CustodyRecord record = decode_record(
        replaced(kFullText, "\"key_epoch\":4", std::string("\"key_epoch\":") + epoch), kAccount, &serving.loader);
    EXPECT_EQ(record.key_epoch(), std::nullopt) << epoch;
  }
  // The upper bound itself is still accepted, which fixes the limit between 2147483647 and
  // 2147483648.
  const CustodyRecord top =
      decode_record(replaced(kFullText, "\"key_epoch\":4", "\"key_epoch\":2147483647"), kAccount, &serving.loader);
  EXPECT_EQ(top.key_epoch(), 2147483647);
  // Written back, a record without an epoch has no such member.
  EXPECT_EQ(encode_record(decode_record(replaced(kFullText, "\"key_epoch\":4,", ""), kAccount, &serving.loader)).text(),
            replaced(kFullText, "\"key_epoch\":4,", ""));
}

// A reference cannot be read without saying how to resolve it. A null loader is refused, while
// reference_only() is the explicit way to read a record without its checkpoint list.
TEST(CustodyRecordText, AReferencedCheckpointNeedsALoader) {
  EXPECT_EQ(read_refusal(kFullText, nullptr), CustodyFailure::CORRUPT);

  // With this loader the checkpoint stays empty but the reference is kept, and the reference is
  // all the writer needs.
  const CheckpointLoader reference_only = CheckpointLoader::reference_only();
  const CustodyRecord swept = decode_record(kFullText, kAccount, &reference_only);
  EXPECT_EQ(swept.checkpoint(), std::nullopt);
  EXPECT_EQ(swept.checkpoint_reference(), CheckpointReference(kContainer, kCheckpointDigest));
  // Such a record writes its reference back unchanged.
  EXPECT_EQ(encode_record(swept).text(), kFullText);
}

// A CustodyError thrown by the loader passes through with its own code, so a caller can tell a
// locked vault from a damaged record. Other exceptions, and bytes that are no valid list, become
// CORRUPT.
TEST(CustodyRecordText, ALoaderFailureKeepsItsCode) {
  const CheckpointLoader locked(
      [](const CheckpointReference&) -> std::vector<std::byte> { throw CustodyError(CustodyFailure::LOCKED); });
  EXPECT_EQ(read_refusal(kFullText, &locked), CustodyFailure::LOCKED);
  const CheckpointLoader broken(
      [](const CheckpointReference&) -> std::vector<std::byte> { throw std::runtime_error("disk said no"); });
  EXPECT_EQ(read_refusal(kFullText, &broken), CustodyFailure::CORRUPT);
  // This loader succeeds but returns a single zero byte, so the refusal comes from checking the
  // list after it was loaded.
  const CheckpointLoader invalid([](const CheckpointReference&) { return std::vector<std::byte>{std::byte{0}}; });
  EXPECT_EQ(read_refusal(kFullText, &invalid), CustodyFailure::CORRUPT);
}

// The checkpoint member may also be a string holding the list in base64url instead of a reference
// object. No loader is involved then, and the record ends up with a list but no reference.
TEST(CustodyRecordText, ReadsACheckpointListGivenInline) {
  const std::string inline_list =
      R"("checkpoint":"AAEBkKXRfC59S48APF1-j5oEAAAABQAAAAAAAAAJEREREREREREREREREREREREREREREREREREREREREREAAAADAQ")";
  const CustodyRecord record = decode_record(replaced(kFullText, kReferenceMember, inline_list), kAccount);
  EXPECT_EQ(record.checkpoint(), stored_checkpoint());
  EXPECT_EQ(record.checkpoint_reference(), std::nullopt);
  // Equal although full_record() carries a reference and this record does not: record equality
  // does not take the reference into account.
  EXPECT_EQ(record, full_record());
  // The list itself is never written: the store gives it a container first.
  const auto error = test_support::raised<CustodyError>([&] { encode_record(record); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CustodyFailure::CORRUPT);
  // The inner call adds padding to the inline list and the outer one puts it in place of the
  // reference. The null loader plays no part in the refusal, since an inline list needs none.
  EXPECT_EQ(read_refusal(replaced(kFullText, kReferenceMember, replaced(inline_list, "AQ\"", "AQ==\"")), nullptr),
            CustodyFailure::CORRUPT);
}

// The key texts of kFullText (RK, the unit) and of kVersion1Text (UK, UAK).
constexpr std::string_view kRkText = "AAECAwQFBgcICQoLDA0ODw";
// These constants must match the key texts in the two fixtures character for character; a needle
// that differs would never be found in freed memory and the probe would report nothing.
constexpr std::string_view kUnitText =
    "AiAhIiMkJSYnKCkqKywtLi8wMTIzNDU2Nzg5Ojs8PT4_QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8";
constexpr std::string_view kUkText = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8";
constexpr std::string_view kUakText = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8";

// Checks that buffers released while reading do not still hold key text, for two accepted texts
// and two that are refused partway. The test needs a hook on free, so it is skipped in builds
// without AddressSanitizer.
TEST(CustodyRecordText, ReadingLeavesNoKeyTextInFreedMemory) {
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  ServingLoader serving;
  const std::string duplicated = replaced(kFullText, R"("version":2})", R"("version":2,"version":2})");
  // Ends the text after 16 of the 22 characters of kRkText, inside an open string, so the parser
  // fails while it is handling key text. If kRkText were not found, npos + 16 would wrap to 15 and
  // the cut text would hold no key text.
  const std::string cut = kFullText.substr(0, kFullText.find(kRkText) + 16);
  for (const std::string* text : {&kFullText, &kVersion1Text, &duplicated, &cut}) {
    // Created inside the loop, after all the input strings exist, so each text gets its own probe
    // and preparing the inputs is not observed.
    test_support::FreedMemoryProbe probe({kRkText, kUnitText, kUkText, kUakText}, 8);
    try {
      // The record is local to the try block and is destroyed before finish(), so what its
      // destructor frees is checked too.
      const CustodyRecord record = decode_record(*text, kAccount, &serving.loader);
    } catch (const CustodyError& /*refused*/) {
      // The duplicated and the cut text: refused after key text was read.
    }
    // The message shows the first 60 characters only, which cover the account id and end before
    // any key text.
    EXPECT_EQ(probe.finish(), std::vector<std::string>()) << text->substr(0, 60);
  }
}

// Each of these characters takes two bytes in UTF-16, so 1280 of them make 2560 bytes and are
// accepted, while 1281 make 2562 and are refused.
TEST(CustodyRecordSize, IsCountedInUtf16Bytes) {
  EXPECT_NO_THROW(check_record_size(std::string(1280, 'a')));
  const auto error = test_support::raised<CustodyError>([] { check_record_size(std::string(1281, 'a')); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CustodyFailure::STORAGE_FAILURE);
  // A readable text padded past the bound fails on size, not on content.
  ServingLoader serving;
  // Relies on kFullText being no longer than 1280 characters; beyond that the unsigned subtraction
  // would wrap. The reader accepts trailing spaces, so the padded text still yields the same
  // record.
  const std::string padded = kFullText + std::string(1280 - kFullText.size(), ' ');
  EXPECT_EQ(decode_record(padded, kAccount, &serving.loader), full_record());
  // One more space changes the code from success to STORAGE_FAILURE rather than CORRUPT, which
  // shows that the size is checked separately from the content.
  EXPECT_EQ(read_refusal(padded + " ", &serving.loader), CustodyFailure::STORAGE_FAILURE);
}

// The longest text each field allows: key identity, both revisions and the
// epoch at 2147483647, installation, outbox, marker and reference present.
CustodyRecord largest_record(double at, std::int64_t attempts) {
  CustodyRecordFields fields = identity_fields();
  // The time is used in three places (here, installation and outbox), so each extra character in
  // its text adds three to the record.
  fields.captured_at = at;
  fields.captured_rrev = 2147483647;
  fields.captured_blob_digest = kDigestA;
  fields.key_epoch = 2147483647;
  core::json::Value blob = sample_blob();
  // Raised together with captured_rrev, so both revisions take ten digits instead of one.
  blob["rrev"] = 2147483647;
  fields.registration_blob = blob;
  fields.installation = InstallationStatus::installed(kSession, at);
  fields.ack_outbox = AckOutbox(kSession, kDigestA, attempts, at);
  fields.ambiguity_marker = PendingPromote(kSession, kDigestB);
  return CustodyRecord::make(std::move(fields))
      .with_checkpoint_reference(CheckpointReference(kContainer, kCheckpointDigest));
}

TEST(CustodyRecordSize, ARealisticLargestRecordFits) {
  // Microsecond times and an attempt count of three digits.
  const CustodyRecord record = largest_record(1767225600.123456, 999);
  const SecureBytes text = encode_record(record);
  // 1275 characters are 2550 bytes in UTF-16, only five characters below the bound. A new member
  // or a longer field changes this number and may use up what is left.
  EXPECT_EQ(text.size(), 1275u);
  EXPECT_LE(*utf16_le_length(text.text()), MAX_CREDENTIAL_BYTES);
  // The record holds a reference and this test has no list to serve, so it is read without
  // resolving it.
  const CheckpointLoader reference_only = CheckpointLoader::reference_only();
  EXPECT_EQ(decode_record(text.text(), kAccount, &reference_only), record);
}

// The record itself can be built; only encode_record refuses it. The length follows from the 1275
// above: each of the three times grows from 17 to 24 characters (21 more) and the count from 3 to
// 19 digits (16 more), giving 1312.
TEST(CustodyRecordSize, TheLargestLegalRecordDoesNotFitAndIsRefusedOnWrite) {
  // Every time at its longest shortest form (24 characters) and the largest
  // count: 1312 characters, more than one vault value holds.
  const CustodyRecord record = largest_record(-2.2250738585072014e-308, std::numeric_limits<std::int64_t>::max());
  const auto error = test_support::raised<CustodyError>([&] { encode_record(record); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CustodyFailure::STORAGE_FAILURE);
}

}  // namespace
}  // namespace elvarin::custody
