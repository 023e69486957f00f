// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/transfer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ceremony_fixture.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::Ceremony;
using testing::failure_of;
using testing::filled;

TEST(PairingTransfer, AGoodTransferDecodesAndVerifiesToTheSentUnit) {
  const Ceremony c;
  const ReceivedTransfer received = decode_transfer(c.transfer_body(), c.fields.kid);
  EXPECT_EQ(received.kid, c.fields.kid);
  EXPECT_EQ(received.digest, c.h);
  CustodyUnit unit = verify_transfer(received, c.t, c.n_private);
  const CustodyUnit::Scope scope(unit);
  EXPECT_TRUE(std::ranges::equal(unit.uk_private(), c.uk_private));
  EXPECT_TRUE(std::ranges::equal(unit.uak_seed(), c.uak_seed));
  EXPECT_EQ(unit.checkpoints(), c.merged);
  // verify_transfer does not stand in for this check: the caller verifies the relay signature in
  // auth itself, with the account's public key over the ids and the hash.
  EXPECT_NO_THROW(verify_signature(
      c.uak_pub, relay_auth_message(c.fields.account_id, c.fields.kid, c.fields.session_id, c.h), received.auth));
  std::ostringstream out;
  // The stream output is a fixed text, so printing a transfer in a log or a test message shows
  // none of its fields.
  out << received;
  EXPECT_EQ(out.str(), "ReceivedTransfer(redacted)");
}

// The same oversized body gives MALFORMED with a bad key id and TOO_LARGE with a good one, which
// shows the order: the id first, then the size. The body is not valid JSON either, so the size
// limit also has to apply before parsing.
TEST(PairingTransfer, DecodeChecksTheRequestKidFirst) {
  const Ceremony c;
  EXPECT_EQ(failure_of([&] { (void)decode_transfer(std::string(20000, '{'), "not-a-kid"); }),
            PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([&] { (void)decode_transfer(std::string(20000, '{'), c.fields.kid); }),
            PairingFailure::TOO_LARGE);
}

// With 64 checkpoints, the limit for a list, the ciphertext has 83 + 64 * 65 = 4243 bytes. A size
// limit for bodies must leave room for the 5966 bytes this takes.
TEST(PairingTransfer, TheLargestUnitGivesTheLargestBody) {
  const Ceremony c;
  const std::vector<Checkpoint> full = testing::ascending(64);
  const std::string body = encode_body("transfer", c.transfer_value(full, c.e_n_pub, c.uak_seed));
  EXPECT_EQ(body.size(), 5966u);
  EXPECT_EQ(decode_transfer(body, c.fields.kid).ct.size(), 4243u);
}

// A forgery has to get through decoding: make runs outside failure_of, so an error thrown there
// would end the test instead of being compared with failure.
struct BadTransfer {
  std::string name;
  std::function<ReceivedTransfer(const Ceremony&)> make;
  PairingFailure failure;
};

// Sends the value through the encoder and decoder with the right key id, so the forgery reaches
// verify_transfer in the form a received body would have.
ReceivedTransfer from_value(const Ceremony& c, const core::json::Value& value) {
  return decode_transfer(encode_body("transfer", value), c.fields.kid);
}

TEST(PairingTransfer, EachForgeryFailsWithItsCode) {
  const std::vector<BadTransfer> cases = {
      {"other_kid",
       [](const Ceremony& c) {
         // kSession is a well-formed id, so decoding succeeds and the mismatch with the
         // transcript's key id is left for verify_transfer to find.
         ReceivedTransfer t = decode_transfer(c.transfer_body(), testing::kSession);
         return t;
       },
       PairingFailure::IDENTITY_MISMATCH},
      {"other_h_before_decryption",
       [](const Ceremony& c) {
         ReceivedTransfer t = decode_transfer(c.transfer_body(), c.fields.kid);
         t.digest[5] ^= std::byte{1};
         // The zeroed ciphertext could not be opened, so getting DIGEST_MISMATCH and not
         // DECRYPT_FAILED proves that the hash is compared before decryption.
         t.ct = filled(83, 0);
         return t;
       },
       PairingFailure::DIGEST_MISMATCH},
      {"signed_by_another_key",
       [](const Ceremony& c) { return from_value(c, c.transfer_value(c.merged, c.e_n_pub, filled(32, 0x77))); },
       PairingFailure::SIGNATURE_INVALID},
      {"sealed_to_another_key",
       [](const Ceremony& c) {
         const Bytes other = testing::bytes(x25519_public_key(filled(32, 0x78)));
         return from_value(c, c.transfer_value(c.merged, other, c.uak_seed));
       },
       PairingFailure::DECRYPT_FAILED},
      {"ciphertext_of_another_seal",
       [](const Ceremony& c) {
         ReceivedTransfer t = decode_transfer(c.transfer_body(), c.fields.kid);
         // The ciphertext comes from a second, separate seal of the same content, so it does not
         // fit the enc value kept from the first.
         t.ct = decode_transfer(c.transfer_body(), c.fields.kid).ct;
         return t;
       },
       PairingFailure::DECRYPT_FAILED},
      {"unit_holds_a_foreign_seed",
       [](const Ceremony& c) {
         // Signature and seal are in order here; the fault shows only after opening, when the seed
         // inside does not give the account's public key.
         return from_value(c, c.transfer_value(c.merged, c.e_n_pub, c.uak_seed, filled(32, 9)));
       },
       PairingFailure::IDENTITY_MISMATCH},
      {"unit_list_differs_in_one_floor",
       [](const Ceremony& c) {
         std::vector<Checkpoint> list = c.merged;
         // The unit opens and its keys are right, but its list must equal the merge derived from
         // the transcript, down to a single floor.
         list[1].ork_floor = 5;
         return from_value(c, c.transfer_value(list, c.e_n_pub, c.uak_seed));
       },
       PairingFailure::DIGEST_MISMATCH},
      {"unit_holds_the_unmerged_list",
       [](const Ceremony& c) { return from_value(c, c.transfer_value(c.fields.ckpt_n, c.e_n_pub, c.uak_seed)); },
       PairingFailure::DIGEST_MISMATCH},
  };
  const Ceremony c;
  for (const BadTransfer& bad : cases) {
    const ReceivedTransfer transfer = bad.make(c);
    EXPECT_EQ(failure_of([&] { (void)verify_transfer(transfer, c.t, c.n_private); }), bad.failure) << bad.name;
  }
  const ReceivedTransfer good = decode_transfer(c.transfer_body(), c.fields.kid);
  // Wrong sizes of the caller's own inputs, transcript and private key, are reported as length
  // errors even with a good transfer.
  Bytes short_t(c.t.begin(), c.t.end() - 1);
  EXPECT_EQ(failure_of([&] { (void)verify_transfer(good, short_t, c.n_private); }), PairingFailure::BAD_LENGTH);
  EXPECT_EQ(failure_of([&] { (void)verify_transfer(good, c.t, filled(31, 1)); }), PairingFailure::BAD_LENGTH);
}

// Every single damaged byte of a transfer body is caught on the way from
// the relay to an installable unit: decoding, the transfer checks, or the
// relay authorisation the caller checks last.
TEST(PairingTransfer, NoDamagedByteSurvivesTheChecks) {
  const Ceremony c;
  const std::string body = c.transfer_body();
  // Runs the receiver's steps in order and answers whether they all passed. Only a PairingError
  // counts as a refusal; another exception type escapes and fails the test.
  const auto accepted = [&](const std::string& bytes) {
    try {
      const ReceivedTransfer received = decode_transfer(bytes, c.fields.kid);
      CustodyUnit unit = verify_transfer(received, c.t, c.n_private);
      unit.close();
      verify_signature(c.uak_pub,
                       relay_auth_message(c.fields.account_id, c.fields.kid, c.fields.session_id, received.digest),
                       received.auth);
      return true;
    } catch (const PairingError&) {
      return false;
    }
  };
  // Without this, the loops below would also pass if the helper refused everything.
  ASSERT_TRUE(accepted(body));
  for (std::size_t at = 0; at < body.size(); ++at) {
    // Mask 01 tends to give another plausible character, such as 1 for 0, which has to be caught
    // by the checks on the content; mask 80 moves an ASCII character out of ASCII.
    for (const unsigned mask : {0x01u, 0x80u}) {
      std::string damaged = body;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ mask);
      EXPECT_FALSE(accepted(damaged)) << "byte " << at << " mask " << mask;
    }
  }
  // Covers each proper prefix, from the empty body to the one that lacks just its last byte.
  for (std::size_t length = 0; length < body.size(); ++length) {
    EXPECT_FALSE(accepted(body.substr(0, length))) << "cut to " << length;
  }
}

}  // namespace
}  // namespace elvarin::crypto::pairing
