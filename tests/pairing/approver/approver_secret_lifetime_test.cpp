// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The approver store's send bytes (A's nonce, the transfer, its signature)
// leave no copy in freed memory, raw or in their base64 form, through a
// save, a scrubbing read and a wipe.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "approver_store_fixtures.h"
#include "pairing/store/pairing_encoding.h"
#include "support/freed_memory_probe.h"

namespace elvarin::pairing {
namespace {

using namespace testing;
using S = ApproverState;

// Bytes no other buffer of the test shares a run of eight with.
security::SecureBytes noise(std::size_t size, std::uint32_t seed) {
  security::SecureBytes bytes(static_cast<std::int64_t>(size));
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes.data()[i] = static_cast<std::byte>(x >> 24);
  }
  return bytes;
}

class ApproverSecretLifetimeTest : public ApproverStoreTest {
 protected:
  void SetUp() override {
    if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  }
  ApproverRow with_secrets(ApproverRow row) const {
    row.d_a = d_a_.clone();
    if (row.commit) {
      row.commit->payload = payload_.clone();
      row.commit->auth = auth_.clone();
    }
    return row;
  }
  std::vector<std::string> leaked_by(const std::function<void()>& step) {
    const std::string d_a(d_a_.text());
    const std::string payload(payload_.text());
    const std::string d_a_text = encode_b64(d_a_.bytes());
    const std::string payload_text = encode_b64(payload_.bytes());
    std::vector<std::string> found;
    {
      test_support::FreedMemoryProbe probe({d_a, payload, d_a_text, payload_text}, 8);
      step();
      for (const std::string& text : probe.finish()) {
        found.push_back(text == d_a        ? "d_a"
                        : text == payload  ? "payload"
                        : text == d_a_text ? "d_a text"
                                           : "payload text");
      }
    }
    return found;
  }

  security::SecureBytes d_a_ = noise(32, 7);
  security::SecureBytes payload_ = noise(900, 11);
  security::SecureBytes auth_ = noise(64, 13);
};

TEST_F(ApproverSecretLifetimeTest, SavingReadingAndWipingLeaveNoCopy) {
  // The probe sees a plain copy of the transfer.
  EXPECT_EQ(leaked_by([&] { std::string copy(payload_.text()); }), std::vector<std::string>{"payload"});
  const ApproverRow compare = with_secrets(compare_row());
  const ApproverRow posted = with_secrets(posted_row());
  store().save(std::nullopt, approver_row());
  EXPECT_EQ(leaked_by([&] { store().save(S::DISCOVERED, compare); }), std::vector<std::string>{});
  EXPECT_EQ(leaked_by([&] { store().save(S::COMPARE, posted); }), std::vector<std::string>{});
  EXPECT_EQ(leaked_by([&] { store().read(kAccount, kSession); }), std::vector<std::string>{});
  EXPECT_EQ(leaked_by([&] { store().wipe_account(kAccount); }), std::vector<std::string>{});
}

}  // namespace
}  // namespace elvarin::pairing
