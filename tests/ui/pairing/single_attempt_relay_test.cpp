// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "net_port/transport_error.h"
#include "pairing/relay/relay_refusal.h"
#include "ui/pairing/controller_fixture.h"

namespace elvarin::ui::testing {
namespace {

// What one failing acknowledgement becomes through the wrapper.
struct AckCase {
  std::string name;
  std::function<std::exception_ptr()> failure;
  bool unconfirmed;
  // The kind the caller sees: "unavailable" (the 503 refusal), or "same".
  std::string raised;

  friend void PrintTo(const AckCase& c, std::ostream* out) { *out << c.name; }
};

class SingleAttemptRelayTest : public ::testing::TestWithParam<AckCase> {};

TEST_P(SingleAttemptRelayTest, OneFailingAcknowledgementMarksTheReceiptAsItShould) {
  auto relay = std::make_shared<FakeRelay>();
  relay->ack_failure = GetParam().failure();
  SingleAttemptRelay wrapper(relay);
  try {
    wrapper.post_ack("s", {}, 1, 7, nullptr);
    FAIL() << "the failure went missing";
  } catch (const np::PairingRelayUnavailableError& error) {
    EXPECT_EQ(GetParam().raised, "unavailable");
    EXPECT_EQ(error.status(), 503);
    EXPECT_EQ(error.code(), "pairing_relay_unavailable");
  } catch (...) {
    EXPECT_EQ(GetParam().raised, "same");
  }
  EXPECT_TRUE(wrapper.ack_attempted());
  EXPECT_EQ(wrapper.receipt_unconfirmed(), GetParam().unconfirmed);
  EXPECT_EQ(relay->acks, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SingleAttemptRelayTest,
    ::testing::Values(
        AckCase{"retryable_refusal",
                [] { return std::make_exception_ptr(np::PairingRateLimitedError("pairing_rate_limited", 429)); }, true,
                "same"},
        AckCase{"final_refusal",
                [] { return std::make_exception_ptr(np::PairingExpiredError("pairing_expired", 410)); }, false, "same"},
        AckCase{"transport_failure",
                [] { return std::make_exception_ptr(net::TransportError(net::TransportFailure::kReceive)); }, true,
                "unavailable"},
        AckCase{"system_failure", [] { return std::make_exception_ptr(core::OSError("I/O error", 5)); }, true,
                "unavailable"},
        AckCase{"other_failure", [] { return std::make_exception_ptr(core::ValueError("bad")); }, true, "same"}),
    [](const ::testing::TestParamInfo<AckCase>& info) { return info.param.name; });

TEST(SingleAttemptRelayOnceTest, TheRelaySeesOneAcknowledgementAndOneDeletion) {
  auto relay = std::make_shared<FakeRelay>();
  SingleAttemptRelay wrapper(relay);
  EXPECT_EQ(wrapper.post_ack("s", {}, 3, 7, nullptr).generation, 3);
  EXPECT_FALSE(wrapper.receipt_unconfirmed());
  EXPECT_THROW(wrapper.post_ack("s", {}, 3, 7, nullptr), np::PairingRelayUnavailableError);
  EXPECT_TRUE(wrapper.receipt_unconfirmed());
  EXPECT_EQ(relay->acks, 1);

  wrapper.stop_participation("s");
  wrapper.stop_participation("s");
  EXPECT_EQ(relay->deletions, 1);
  EXPECT_TRUE(wrapper.deleted());
}

TEST(SingleAttemptRelayOnceTest, AResumedAttemptIsNeverPostedAgain) {
  auto relay = std::make_shared<FakeRelay>();
  SingleAttemptRelay wrapper(relay);
  wrapper.mark_attempted_unconfirmed();
  EXPECT_THROW(wrapper.post_ack("s", {}, 3, 7, nullptr), np::PairingRelayUnavailableError);
  EXPECT_EQ(relay->acks, 0);
}

}  // namespace
}  // namespace elvarin::ui::testing
