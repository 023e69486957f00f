// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// No copy of the account's private keys outlives a pairing step in freed
// memory, on success or on refusal.
#include <gtest/gtest.h>

#include "ceremony_fixture.h"
#include "crypto/pairing/approver_signing.h"
#include "crypto/pairing/transfer.h"
#include "support/freed_memory_probe.h"

namespace elvarin::crypto::pairing {
namespace {

using namespace std::chrono_literals;

// Arbitrary bytes that no other text in the process is likely to hold.
const Bytes kUk = testing::from_hex("9d3f61c2a87e04b5f1d26c8a3b7e590412fc6a8de3b0745c19a2f86e0d4b7c35");
const Bytes kSeed = testing::from_hex("4ae1907bc35d28f6e0a91c47b2d8f5036e9a14c7d2b85f0e3c6a79d1408be2f5");

std::string_view text_of(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

class PairingSecretLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  }

  // Runs `step` while watching freed blocks for 8 bytes in a row of either
  // secret; a refusal of the step is part of what is watched.
  static std::vector<std::string> leaked_by(const std::function<void()>& step) {
    test_support::FreedMemoryProbe probe({text_of(kUk), text_of(kSeed)}, 8);
    try {
      step();
    } catch (const PairingError&) {
    }
    return probe.finish();
  }

  const testing::Ceremony c{kUk, kSeed};
};

TEST_F(PairingSecretLifetime, SealingAndOpeningLeaveNoCopy) {
  std::optional<SealedCustody> sealed;
  EXPECT_EQ(leaked_by([&] { sealed = seal_custody_unit(c.uk_private, c.uak_seed, c.merged, c.e_n_pub, c.h); }),
            std::vector<std::string>());
  EXPECT_EQ(leaked_by([&] {
              CustodyUnit unit = open_custody_unit(sealed->enc(), sealed->ct(), c.n_private, c.h);
              key_equality(unit, c.uk_pub, c.uak_pub);
            }),
            std::vector<std::string>());
}

TEST_F(PairingSecretLifetime, RefusedTransfersLeaveNoCopy) {
  std::vector<Checkpoint> other_list = c.merged;
  other_list[0].ork_floor += 1;
  for (const auto& list : {c.merged, other_list}) {
    const std::string body = encode_body("transfer", c.transfer_value(list, c.e_n_pub, c.uak_seed));
    const ReceivedTransfer received = decode_transfer(body, c.fields.kid);
    EXPECT_EQ(leaked_by([&] { (void)verify_transfer(received, c.t, c.n_private); }), std::vector<std::string>());
  }
}

TEST_F(PairingSecretLifetime, BuildingATransferConsumesEveryCopy) {
  const auto now = std::chrono::system_clock::now();
  const OpenedSession session{c.fields.account_id, c.fields.session_id, c.fields.kid, "opened",
                              ZonedTime{now + 1min, 0s}};
  for (const std::string_view state : {"opened", "transferred"}) {
    OpenedSession current = session;
    current.state = state;
    Bytes uk = c.uk_private;
    Bytes seed = c.uak_seed;
    EXPECT_EQ(leaked_by([&] {
                (void)build_transfer(
                    uk, seed, TransferInputs{c.merged, c.e_n_pub, c.h, c.fields.kid, current, ZonedTime{now, 0s}});
              }),
              std::vector<std::string>())
        << state;
  }
}

}  // namespace
}  // namespace elvarin::crypto::pairing
