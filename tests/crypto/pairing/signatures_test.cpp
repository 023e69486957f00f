// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/signatures.h"

#include <gtest/gtest.h>

#include "crypto/ed25519.h"
#include "crypto/pairing/transcript.h"
#include "pairing_fixtures.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::counting;
using testing::failure_of;
using testing::hex_of;
using testing::kAccount;
using testing::kKid;
using testing::kSession;

// Digests of the pre-images for H = e0 e1 ... ff and the sample ids, and the
// approval signature under the seed 01 02 ... 20: computed outside the
// program with Python 3's hashlib and the cryptography package's Ed25519.
const Bytes kH = counting(32, 0xe0);
constexpr std::string_view kApprovalSha = "d1379a8dca96f22a77cb7d2c918cdf3a61c070150ade6ad9bbfcf4a7c8f4bcca";
constexpr std::string_view kRelayAuthSha = "142d47b5c28ccc56df43d14221f442dc2ef2778dc8db95aa9bac4f7027afd693";
constexpr std::string_view kAckSha = "1642b9e3ffe936736f9cedbcb85a0613760f885ba6be917f438d3a645c43a7ed";
// Belongs to the relay message whose account and key ids end in 0001 and 0002; the session id and
// H are the same as for kRelayAuthSha.
constexpr std::string_view kRelayAuthLowIdsSha = "40a9892d8c30447b977fe5a29e49cdb9499e72053936395e7ebd73247562925f";
constexpr std::string_view kApprovalSignature =
    "c56d0308c1aa21e2ef6dcce0dda8f2dcf25f08b3a0a4549c69202eb75dd74658198304a4e180cba9980a2a0207941dda5285a612e0cba72c05"
    "0d459eca382306";

// Sizes are checked apart from the digests, so a layout change shows up as a length before it
// shows up as an unreadable hash difference.
TEST(PairingSignatures, PreImagesMatchTheirGoldenDigests) {
  const Bytes approval = signature_message("approval", kH);
  // Here the ids follow the hash as session, account, key, while relay_auth_message takes account,
  // key, session and then the hash. The parameters are all text, so a wrong order would compile;
  // the last check of this test ties the two together.
  const Bytes relay = signature_message("relay_auth", kH, kSession, kAccount, kKid);
  const Bytes ack = signature_message("ack", kH, kSession);
  EXPECT_EQ(approval.size(), 60u);
  EXPECT_EQ(relay.size(), 111u);
  EXPECT_EQ(ack.size(), 72u);
  EXPECT_EQ(hex_of(sha256(approval)), kApprovalSha);
  EXPECT_EQ(hex_of(sha256(relay)), kRelayAuthSha);
  EXPECT_EQ(hex_of(sha256(ack)), kAckSha);
  EXPECT_EQ(relay, relay_auth_message(kAccount, kKid, kSession, kH));
}

// Account and key may be UUIDs of any version, but the session may not: the id ending in 0003 is
// refused in that place although ids of the same shape pass in the other two.
TEST(PairingSignatures, RelayAuthMessageTakesAnyAccountAndKeyUuid) {
  const Bytes message =
      relay_auth_message("00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000002", kSession, kH);
  // Fatal on purpose, since the fixed offsets below would read outside a shorter message. The
  // length is 29 label bytes, a zero, a one, three 16-byte ids and the 32-byte hash: 29 + 2 + 48 +
  // 32 = 111.
  ASSERT_EQ(message.size(), 111u);
  const std::string_view label = "elvarin/pairing-relay-auth/v1";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.data()), 29), label);
  EXPECT_EQ(message[29], std::byte{0});
  EXPECT_EQ(message[30], std::byte{1});
  EXPECT_TRUE(std::equal(kH.begin(), kH.end(), message.end() - 32));
  EXPECT_EQ(hex_of(sha256(message)), kRelayAuthLowIdsSha);
  EXPECT_EQ(failure_of([&] { (void)relay_auth_message(kAccount, kKid, "00000000-0000-0000-0000-000000000003", kH); }),
            PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([&] { (void)relay_auth_message("ABC", kKid, kSession, kH); }), PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([&] { (void)relay_auth_message(kAccount, kKid, kSession, counting(31)); }),
            PairingFailure::BAD_LENGTH);
}

TEST(PairingSignatures, SignatureMessageRefusesUnknownKindsAndShortHashes) {
  EXPECT_EQ(failure_of([] { (void)signature_message("transfer", kH); }), PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([] { (void)signature_message("approval", counting(31)); }), PairingFailure::BAD_LENGTH);
  // The kind is known and the hash has its full length; what is refused is an ack without a
  // session id.
  EXPECT_EQ(failure_of([] { (void)signature_message("ack", kH); }), PairingFailure::MALFORMED);
  // signature_message is stricter than relay_auth_message: the account id ending in 0001, accepted
  // by the latter, is MALFORMED here.
  EXPECT_EQ(failure_of([] {
              (void)signature_message("relay_auth", kH, kSession, "00000000-0000-0000-0000-000000000001", kKid);
            }),
            PairingFailure::MALFORMED);
}

// Keeps two kinds of refusal apart: inputs of the right size that do not verify give
// SIGNATURE_INVALID, while a short signature or key gives BAD_LENGTH.
TEST(PairingSignatures, VerifiesTheGoldenSignatureAndRefusesEveryFlippedBit) {
  const Bytes seed = counting(32, 0x01);
  const auto public_key = ed25519_public_key(seed);
  const Bytes message = signature_message("approval", kH);
  const Bytes signature = testing::from_hex(kApprovalSignature);
  EXPECT_NO_THROW(verify_signature(public_key, message, signature));
  // An Ed25519 signature has 64 bytes, so this makes 512 attempts, each on a fresh copy with one
  // bit changed. Bit 9, for example, is byte 1 with mask 2.
  for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
    Bytes flipped = signature;
    flipped[bit / 8] ^= std::byte(1u << (bit % 8));
    EXPECT_EQ(failure_of([&] { verify_signature(public_key, message, flipped); }), PairingFailure::SIGNATURE_INVALID)
        << bit;
  }
  Bytes other_message = message;
  other_message.back() ^= std::byte{1};
  EXPECT_EQ(failure_of([&] { verify_signature(public_key, other_message, signature); }),
            PairingFailure::SIGNATURE_INVALID);
  EXPECT_EQ(failure_of([&] { verify_signature(public_key, message, Bytes(signature.begin(), signature.end() - 1)); }),
            PairingFailure::BAD_LENGTH);
  EXPECT_EQ(failure_of([&] { verify_signature(counting(31), message, signature); }), PairingFailure::BAD_LENGTH);
}

}  // namespace
}  // namespace elvarin::crypto::pairing
