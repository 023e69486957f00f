// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/approver_signing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ceremony_fixture.h"
#include "crypto/pairing/transfer.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::Ceremony;
using testing::failure_of;
using namespace std::chrono_literals;

// Checks that signing and building a transfer give the right output and leave the caller's keys
// and seeds wiped, whether the call succeeds or is refused. Each build takes a new Secrets copy of
// the fixture's values, hands it over by reference, and then all_zero is run on the same buffers.
// A buffer therefore serves for one build only. all_zero also holds for an empty span, so it
// accepts a buffer that was cleared as well as one that was overwritten.
bool all_zero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// 08:00 UTC, fixed so that the expiry checks do not depend on the machine's clock.
const std::chrono::system_clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 28} + 8h;
const ZonedTime kZonedNow{kNow, 0s};

// A session that build_transfer accepts at kNow: its state is "opened" and it expires at 08:05,
// five minutes later.
OpenedSession opened(const Ceremony& c) {
  return OpenedSession{c.fields.account_id, c.fields.session_id, c.fields.kid, "opened", ZonedTime{kNow + 5min, 0s}};
}

// A fresh copy of the ceremony's secrets for each build, as custody hands
// them over.
struct Secrets {
  Bytes uk;
  Bytes seed;
  explicit Secrets(const Ceremony& c) : uk(c.uk_private), seed(c.uak_seed) {}
};

// The secrets come by non-const reference because they are overwritten in place and the tests look
// at them afterwards. An empty kid selects the fixture's own, so this helper cannot pass an empty
// kid on.
BuiltTransfer build(const Ceremony& c, Secrets& secrets, const OpenedSession& session, ZonedTime now = kZonedNow,
                    std::string_view kid = {}) {
  return build_transfer(secrets.uk, secrets.seed,
                        TransferInputs{c.merged, c.e_n_pub, c.h, kid.empty() ? c.fields.kid : kid, session, now});
}

TEST(PairingApproverSigning, SignaturesMatchTheGoldenValueAndConsumeTheSeed) {
  // The approval signature of H = e0 ... ff under the seed 01 ... 20, made
  // with Python's cryptography package (as in signatures_test.cpp).
  Bytes seed = testing::counting(32, 0x01);
  // Ed25519 signatures are deterministic, so one seed and message give one value that can be
  // compared as hex.
  const Ed25519Signature sig = sign_approval(seed, testing::counting(32, 0xe0));
  EXPECT_EQ(testing::hex_of(sig),
            "c56d0308c1aa21e2ef6dcce0dda8f2dcf25f08b3a0a4549c69202eb75dd74658198304a4e180cba9980a2a0207941dda5285a612e0"
            "cba72c050d459eca382306");
  EXPECT_TRUE(all_zero(seed));
  const Ceremony c;
  // The call wipes the seed it is given, so it gets a copy of the fixture's.
  Bytes relay_seed = c.uak_seed;
  const Ed25519Signature auth =
      sign_relay_auth(relay_seed, c.fields.account_id, c.fields.kid, c.fields.session_id, c.h);
  EXPECT_TRUE(all_zero(relay_seed));
  // This signature has no stored value to compare with. The message is rebuilt from the same four
  // fields and checked under the fixture's public key.
  EXPECT_NO_THROW(verify_signature(
      c.uak_pub, relay_auth_message(c.fields.account_id, c.fields.kid, c.fields.session_id, c.h), auth));
}

// Each call has one bad argument: a 31-byte seed, a 31-byte digest, then an account id that is not
// an id. The last two seeds have the right length, so wiping must also happen when the fault lies
// in another argument.
TEST(PairingApproverSigning, RefusedSigningStillConsumesTheSeed) {
  Bytes short_seed = testing::filled(31, 7);
  EXPECT_EQ(failure_of([&] { (void)sign_approval(short_seed, testing::filled(32, 1)); }), PairingFailure::BAD_LENGTH);
  EXPECT_TRUE(all_zero(short_seed));
  Bytes seed = testing::filled(32, 7);
  EXPECT_EQ(failure_of([&] { (void)sign_approval(seed, testing::filled(31, 1)); }), PairingFailure::BAD_LENGTH);
  EXPECT_TRUE(all_zero(seed));
  Bytes relay_seed = testing::filled(32, 7);
  EXPECT_EQ(failure_of([&] {
              (void)sign_relay_auth(relay_seed, "bad", testing::kKid, testing::kSession, testing::filled(32, 1));
            }),
            PairingFailure::MALFORMED);
  EXPECT_TRUE(all_zero(relay_seed));
}

// Follows one transfer from the approver's build through decode_transfer and verify_transfer to
// the unit the new device ends up with. The expected keys come from c, since the copies in secrets
// are zero by then.
TEST(PairingApproverSigning, TheBuiltTransferVerifiesOnTheNewDevice) {
  const Ceremony c;
  Secrets secrets(c);
  const BuiltTransfer built = build(c, secrets, opened(c));
  EXPECT_TRUE(all_zero(secrets.uk));
  EXPECT_TRUE(all_zero(secrets.seed));
  EXPECT_EQ(built.kid, c.fields.kid);
  EXPECT_EQ(built.h, c.h);
  const ReceivedTransfer received = decode_transfer(built.payload, built.kid);
  EXPECT_EQ(received.auth, built.auth);
  EXPECT_NO_THROW(verify_signature(
      c.uak_pub, relay_auth_message(c.fields.account_id, c.fields.kid, c.fields.session_id, c.h), built.auth));
  CustodyUnit unit = verify_transfer(received, c.t, c.n_private);
  const CustodyUnit::Scope scope(unit);
  EXPECT_TRUE(std::ranges::equal(unit.uk_private(), c.uk_private));
  EXPECT_TRUE(std::ranges::equal(unit.uak_seed(), c.uak_seed));
  EXPECT_EQ(unit.checkpoints(), c.merged);
  std::ostringstream out;
  out << built;
  EXPECT_EQ(out.str(), "BuiltTransfer(redacted)");
}

// The seal differs from build to build, so enc and ct change for equal inputs, while the Ed25519
// signatures over equal messages repeat.
TEST(PairingApproverSigning, TwoBuildsShareSignaturesButNotTheSeal) {
  const Ceremony c;
  Secrets first_secrets(c);
  Secrets second_secrets(c);
  const ReceivedTransfer first = decode_transfer(build(c, first_secrets, opened(c)).payload, c.fields.kid);
  const ReceivedTransfer second = decode_transfer(build(c, second_secrets, opened(c)).payload, c.fields.kid);
  EXPECT_NE(first.enc, second.enc);
  EXPECT_NE(first.ct, second.ct);
  EXPECT_EQ(first.sig, second.sig);
  EXPECT_EQ(first.auth, second.auth);
}

struct RefusedBuild {
  std::string name;
  // Edits the session, time and kid of a build that would otherwise succeed, so the expected code
  // has one cause.
  std::function<void(OpenedSession&, ZonedTime&, std::string&)> change;
  PairingFailure failure;
};

TEST(PairingApproverSigning, RefusedBuildsGiveTheirCodeAndStillConsumeTheSecrets) {
  const Ceremony c;
  // The expiry bound is exclusive: at 08:00:00 a session expiring at exactly 08:00:00 is refused,
  // as is one that expired at 07:59:59. The session id serves as the other kid because it is a
  // well-formed id, which brings out IDENTITY_MISMATCH instead of MALFORMED.
  const std::vector<RefusedBuild> cases = {
      {"approver_joined", [](OpenedSession& s, ZonedTime&, std::string&) { s.state = "approver_joined"; },
       PairingFailure::MALFORMED},
      {"expires_now", [](OpenedSession& s, ZonedTime&, std::string&) { s.expires_at.instant = kNow; },
       PairingFailure::MALFORMED},
      {"expired", [](OpenedSession& s, ZonedTime&, std::string&) { s.expires_at.instant = kNow - 1s; },
       PairingFailure::MALFORMED},
      {"expiry_without_zone", [](OpenedSession& s, ZonedTime&, std::string&) { s.expires_at.utc_offset.reset(); },
       PairingFailure::MALFORMED},
      {"now_without_zone", [](OpenedSession&, ZonedTime& now, std::string&) { now.utc_offset.reset(); },
       PairingFailure::MALFORMED},
      {"other_kid", [](OpenedSession&, ZonedTime&, std::string& kid) { kid = testing::kSession; },
       PairingFailure::IDENTITY_MISMATCH},
  };
  for (const RefusedBuild& refused : cases) {
    OpenedSession session = opened(c);
    ZonedTime now = kZonedNow;
    std::string kid = c.fields.kid;
    refused.change(session, now, kid);
    // Made anew for each case: buffers already zeroed by an earlier case would pass the checks
    // below even if this build left them alone.
    Secrets secrets(c);
    EXPECT_EQ(failure_of([&] { (void)build(c, secrets, session, now, kid); }), refused.failure) << refused.name;
    EXPECT_TRUE(all_zero(secrets.uk)) << refused.name;
    EXPECT_TRUE(all_zero(secrets.seed)) << refused.name;
  }
  Secrets short_key(c);
  // One byte short, so the key is refused for its length; the intact seed beside it must be wiped
  // too.
  short_key.uk.pop_back();
  EXPECT_EQ(failure_of([&] { (void)build(c, short_key, opened(c)); }), PairingFailure::BAD_LENGTH);
  EXPECT_TRUE(all_zero(short_key.uk));
  EXPECT_TRUE(all_zero(short_key.seed));
  // The recipient key passed here has the full 32 bytes, so the refusal concerns its content and
  // is MALFORMED, not BAD_LENGTH.
  Secrets low_order(c);
  EXPECT_EQ(failure_of([&] {
              (void)build_transfer(
                  low_order.uk, low_order.seed,
                  TransferInputs{c.merged, testing::filled(32, 0), c.h, c.fields.kid, opened(c), kZonedNow});
            }),
            PairingFailure::MALFORMED);
  EXPECT_TRUE(all_zero(low_order.seed));
}

}  // namespace
}  // namespace elvarin::crypto::pairing
