// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/transcript.h"

#include <gtest/gtest.h>

#include "crypto/pairing/fingerprint.h"
#include "pairing_fixtures.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::entry;
using testing::failure_of;
using testing::hex_of;
using testing::sample_fields;

// Golden values computed outside the program with Python 3's hashlib and
// uuid modules, building T, C_in and the fingerprint and code pre-images
// byte by byte from their layouts for sample_fields() (r_N = c0 c1 ... df).
constexpr std::string_view kSampleH = "e76828b9f1eee2eeedabffcb33456ad71c7394740a156af28a0669327c148e01";
constexpr std::string_view kSampleCommitment = "0106ffa93c987adc5d8fa21cc21670a2cc59a30bed0427912e5f24bcbcd1412b";
constexpr std::string_view kSampleFingerprint = "RH11-2Z78-4T3R-T5SG";
constexpr std::string_view kSampleCodeDigest = "d32968209d430e42422d61f33d7ec9ffd99bb68db2a5af9d8473081b1216037a";

// Takes the account, key, session, e_n_pub and ckpt_n from sample_fields(), so the commitment and
// the transcript describe the same ceremony. A change to the sample fields therefore invalidates
// both sets of golden values.
CommitmentFields sample_commitment() {
  const TranscriptFields fields = sample_fields();
  return CommitmentFields{fields.account_id, fields.kid,    fields.session_id,
                          fields.e_n_pub,    fields.ckpt_n, testing::counting(32, 0xc0)};
}

TEST(PairingTranscript, MatchesTheGoldenHashAndDecodesToItsFields) {
  const Bytes t = transcript(sample_fields());
  // The record is 233 bytes with empty lists and each checkpoint adds 65; the sample holds one
  // plus two entries, so 233 + 3 * 65 = 428.
  EXPECT_EQ(t.size(), 428u);
  EXPECT_EQ(hex_of(transcript_hash(t)), kSampleH);
  EXPECT_EQ(decode_transcript(t), sample_fields());
}

TEST(PairingTranscript, EmptyListsGiveTheShortestRecord) {
  TranscriptFields fields = sample_fields();
  fields.ckpt_a.clear();
  fields.ckpt_n.clear();
  EXPECT_EQ(transcript(fields).size(), kMinTranscriptBytes);
  // The same three entries with the lists exchanged must hash differently, so the record has to
  // bind which side sent which list.
  TranscriptFields swapped = sample_fields();
  std::swap(swapped.ckpt_a, swapped.ckpt_n);
  EXPECT_NE(transcript_hash(transcript(swapped)), transcript_hash(transcript(sample_fields())));
}

// One way to damage an encoded record: change edits the bytes in place, and failure is the code
// that both decoding and hashing must then give.
struct BadTranscript {
  std::string name;
  std::function<void(Bytes&)> change;
  PairingFailure failure;
};

TEST(PairingTranscript, DecodeRefusesEachBreachWithItsCode) {
  // Empty lists keep the record at 233 bytes and the offsets fixed. The ids start at 31, 47 and
  // 63, and the two-byte list counts sit at 229 and 231 with their low bytes at 230 and 232. A
  // count of 65 breaks the limit of 64 and is refused as such, although the bytes are missing too;
  // a count of 1 is within the limit but needs 65 bytes where two are left, so it is a length
  // error. In the id cases, byte 6 of a UUID holds the version and byte 8 the variant.
  TranscriptFields empty_lists = sample_fields();
  empty_lists.ckpt_a.clear();
  empty_lists.ckpt_n.clear();
  const std::vector<BadTranscript> cases = {
      {"232_bytes", [](Bytes& t) { t.pop_back(); }, PairingFailure::BAD_LENGTH},
      {"trailing_byte", [](Bytes& t) { t.push_back(std::byte{0}); }, PairingFailure::BAD_LENGTH},
      {"version_2", [](Bytes& t) { t[30] = std::byte{2}; }, PairingFailure::UNSUPPORTED_VERSION},
      {"label_byte", [](Bytes& t) { t[3] ^= std::byte{1}; }, PairingFailure::MALFORMED},
      {"label_zero", [](Bytes& t) { t[29] = std::byte{1}; }, PairingFailure::MALFORMED},
      {"role_byte", [](Bytes& t) { t[210] ^= std::byte{0x20}; }, PairingFailure::MALFORMED},
      {"role_length", [](Bytes& t) { t[218] = std::byte{0x0b}; }, PairingFailure::MALFORMED},
      {"ckpt_a_count_65", [](Bytes& t) { t[230] = std::byte{65}; }, PairingFailure::CHECKPOINT_CAPACITY},
      {"ckpt_a_past_end", [](Bytes& t) { t[230] = std::byte{1}; }, PairingFailure::BAD_LENGTH},
      {"ckpt_n_count_65", [](Bytes& t) { t[232] = std::byte{65}; }, PairingFailure::CHECKPOINT_CAPACITY},
      {"account_not_v7", [](Bytes& t) { t[31 + 6] = std::byte{0x40}; }, PairingFailure::MALFORMED},
      {"session_not_v7", [](Bytes& t) { t[63 + 8] = std::byte{0x00}; }, PairingFailure::MALFORMED},
  };
  for (const BadTranscript& c : cases) {
    Bytes t = transcript(empty_lists);
    c.change(t);
    EXPECT_EQ(failure_of([&] { (void)decode_transcript(t); }), c.failure) << c.name;
    // Hashing has to refuse the same records with the same codes, so a malformed transcript never
    // obtains a hash.
    EXPECT_EQ(failure_of([&] { (void)transcript_hash(t); }), c.failure) << c.name;
  }
}

// The encoder checks its input as the decoder does: key sizes, the version digit of the key id (4
// instead of 7 here) and the ascending order of a checkpoint list.
TEST(PairingTranscript, BuildingValidatesEveryField) {
  const std::vector<std::pair<std::function<void(TranscriptFields&)>, PairingFailure>> cases = {
      {[](TranscriptFields& f) { f.uk_pub.pop_back(); }, PairingFailure::BAD_LENGTH},
      {[](TranscriptFields& f) { f.e_n_pub.push_back(std::byte{0}); }, PairingFailure::BAD_LENGTH},
      {[](TranscriptFields& f) { f.kid = "01890a5d-ac96-4cd1-8a2b-7d3c6f1e9a02"; }, PairingFailure::MALFORMED},
      {[](TranscriptFields& f) {
         f.ckpt_n = {entry(3), entry(1)};
       },
       PairingFailure::MALFORMED},
  };
  for (const auto& [change, failure] : cases) {
    TranscriptFields fields = sample_fields();
    change(fields);
    EXPECT_EQ(failure_of([&] { (void)transcript(fields); }), failure);
  }
}

TEST(PairingCommitment, MatchesTheGoldenDigestAndRefusesAnyChange) {
  const Digest digest = commitment_digest(sample_commitment());
  EXPECT_EQ(hex_of(digest), kSampleCommitment);
  // 109 bytes come before the list, then a two-byte count, 65 bytes for each of the two
  // checkpoints and the 32 bytes of r_N, 273 in all.
  EXPECT_EQ(commitment(sample_commitment()).size(), 109u + 2 + 2 * 65 + 32);
  // With a second argument the function also compares its result with the expected digest and
  // throws when they differ.
  EXPECT_NO_THROW((void)commitment_digest(sample_commitment(), std::span<const std::byte>(digest)));
  // Each change leaves the fields well formed, so the refusal must come from the digest comparison
  // and not from validation. That is why the session id is replaced by another version-7 id.
  const std::vector<std::function<void(CommitmentFields&)>> changes = {
      [](CommitmentFields& f) { f.r_n[31] ^= std::byte{1}; },
      [](CommitmentFields& f) { f.e_n_pub[0] ^= std::byte{0x80}; },
      [](CommitmentFields& f) { f.ckpt_n[1].ork_floor = 1; },
      [](CommitmentFields& f) { f.ckpt_n.pop_back(); },
      [](CommitmentFields& f) { f.session_id = testing::kKid; },
  };
  for (const auto& change : changes) {
    CommitmentFields fields = sample_commitment();
    change(fields);
    EXPECT_EQ(failure_of([&] { (void)commitment_digest(fields, std::span<const std::byte>(digest)); }),
              PairingFailure::DIGEST_MISMATCH);
  }
  // An expected digest of the wrong size is a length error, not a mismatch.
  const Bytes short_expected(31);
  EXPECT_EQ(
      failure_of([&] { (void)commitment_digest(sample_commitment(), std::span<const std::byte>(short_expected)); }),
      PairingFailure::BAD_LENGTH);
  CommitmentFields short_r = sample_commitment();
  short_r.r_n.pop_back();
  EXPECT_EQ(failure_of([&] { (void)commitment_digest(short_r); }), PairingFailure::BAD_LENGTH);
}

TEST(PairingFingerprint, EncodesTenBytesInFourGroups) {
  // Ten bytes are 80 bits, read as sixteen 5-bit symbols from the top. In 00 01 02 ... the first
  // 15 bits are zero, giving 000; the next five are 10000, or 16, which is G.
  EXPECT_EQ(fingerprint_encoding(testing::counting(10, 0)), "000G-40R4-0M30-E209");
  EXPECT_EQ(fingerprint_encoding(testing::filled(10, 0)), "0000-0000-0000-0000");
  EXPECT_EQ(fingerprint_encoding(testing::filled(10, 0xff)), "ZZZZ-ZZZZ-ZZZZ-ZZZZ");
  for (const std::size_t size : {9u, 11u}) {
    EXPECT_EQ(failure_of([&] { (void)fingerprint_encoding(testing::filled(size, 0)); }), PairingFailure::BAD_LENGTH);
  }
  EXPECT_EQ(fingerprint_preimage(testing::filled(32, 1)).size(), 63u);
  EXPECT_EQ(failure_of([] { (void)fingerprint_preimage(testing::filled(31, 1)); }), PairingFailure::BAD_LENGTH);
}

TEST(PairingFingerprint, PreparedFromTheTranscriptWithTheGoldenText) {
  const Bytes t = transcript(sample_fields());
  // The live state knows org 3 alone, so org 1 can reach the merged list through the transcript
  // only.
  const std::vector<Checkpoint> live = {entry(3)};
  const PreparedFingerprint prepared = prepare_fingerprint(t, live, LocalAuthority::pinning(live));
  EXPECT_EQ(prepared.fingerprint, kSampleFingerprint);
  EXPECT_EQ(hex_of(prepared.digest), kSampleH);
  EXPECT_EQ(prepared.transcript, t);
  // For org 1, epoch 7, digest b0 and status 2 come from ckpt_n, while floor 3 comes from ckpt_a:
  // the higher floor is kept even though the other entry has the later epoch.
  EXPECT_EQ(prepared.merged, (std::vector{entry(1, 2, 7, 0xb0, 3, 2), entry(3)}));
  EXPECT_EQ(prepared.local.checkpoints, prepared.merged);
  // Stops the test before events[0] is read from an empty list.
  ASSERT_EQ(prepared.local.events.size(), 1u);
  EXPECT_EQ(prepared.local.events[0].reason, "live_supersedes");
}

TEST(PairingFingerprint, NoFingerprintWhenAdoptionFails) {
  TranscriptFields substituted = sample_fields();
  // Same org, version and epoch as the entry in ckpt_a but digest b0 instead of a0: two different
  // policies claim one epoch, which must not be merged.
  substituted.ckpt_n[0] = entry(1, 2, 5, 0xb0);
  EXPECT_EQ(failure_of([&] { (void)prepare_fingerprint(transcript(substituted), {}, LocalAuthority()); }),
            PairingFailure::POLICY_SUBSTITUTION);
  // The live entry for org 1 has version 1 and epoch 9, while both lists carry version 2 with
  // epochs 5 and 7. The later epoch does not hide the conflict.
  const std::vector<Checkpoint> live = {entry(1, 1, 9)};
  EXPECT_EQ(
      failure_of([&] { (void)prepare_fingerprint(transcript(sample_fields()), live, LocalAuthority::pinning(live)); }),
      PairingFailure::IDENTITY_MISMATCH);
}

// Ten symbols of five bits hold exactly 0 to 2^50 - 1, so 2^50 and -1 are the nearest values
// outside. For the long example, dividing by 2^45 gives 9, and the remainder divided by 2^40 gives
// 3, the first two symbols.
TEST(PairingCode, EncodesFiftyBitsMostSignificantFirst) {
  EXPECT_EQ(encode_code(0), "0000000000");
  EXPECT_EQ(encode_code(1), "0000000001");
  EXPECT_EQ(encode_code((std::int64_t{1} << 50) - 1), "ZZZZZZZZZZ");
  // 320255973501901 in base 32 over the alphabet, worked out with Python.
  EXPECT_EQ(encode_code(320255973501901), "938NKRKAYD");
  for (const std::int64_t bad : {std::int64_t{1} << 50, std::int64_t{-1}}) {
    EXPECT_EQ(failure_of([&] { (void)encode_code(bad); }), PairingFailure::MALFORMED);
  }
}

// Case, hyphens, spaces and tabs do not matter, and code_digest must accept the same spellings as
// canonical_code, or a correctly typed code would fail to match.
TEST(PairingCode, EveryAcceptedSpellingGivesTheGoldenDigest) {
  for (const std::string typed : {"abcd-efgh-jk", "ABCD EFGH JK", "abcdefghjk", " ABCDEFGHJK\t"}) {
    EXPECT_EQ(canonical_code(typed), "ABCDEFGHJK") << typed;
    EXPECT_EQ(hex_of(code_digest(testing::kAccount, typed)), kSampleCodeDigest) << typed;
  }
  EXPECT_EQ(code_preimage(testing::kAccount, "abcdefghjk").size(), 50u);
  // The account id is part of the pre-image, so the same code under another id gives another
  // digest.
  EXPECT_NE(code_digest(testing::kAccount, "ABCDEFGHJK"), code_digest(testing::kKid, "ABCDEFGHJK"));
  EXPECT_EQ(canonical_code("abcdefghjo"), "ABCDEFGHJ0");
  EXPECT_EQ(canonical_code("abcdefghji"), "ABCDEFGHJ1");
  EXPECT_EQ(canonical_code("abcdefghjl"), "ABCDEFGHJ1");
  // A character outside the alphabet outranks a wrong length: the two bytes ff fe are far too
  // short, yet the answer is MALFORMED. Empty input has no bad character and so fails on length.
  const std::vector<std::pair<std::string, PairingFailure>> refused = {
      {"abcdefghju", PairingFailure::MALFORMED},
      {"abcdefghj!", PairingFailure::MALFORMED},
      {"abcdefghj\xc3\xa9", PairingFailure::MALFORMED},
      {"abcdefghj", PairingFailure::BAD_LENGTH},
      {"abcdefghjkm", PairingFailure::BAD_LENGTH},
      {"\xff\xfe", PairingFailure::MALFORMED},
      {"", PairingFailure::BAD_LENGTH},
  };
  for (const auto& [typed, failure] : refused) {
    // typed is a structured binding; the init-capture gives the lambda an ordinary reference to
    // it, which does not depend on compiler support for capturing bindings.
    EXPECT_EQ(failure_of([&typed = typed] { (void)canonical_code(typed); }), failure) << typed;
    EXPECT_EQ(failure_of([&typed = typed] { (void)code_digest(testing::kAccount, typed); }), failure) << typed;
  }
}

}  // namespace
}  // namespace elvarin::crypto::pairing
