// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_vocabulary.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "core/error.h"
#include "pairing/approver/approver_records.h"

namespace elvarin::pairing {
namespace {

using C = ApproverCondition;
using D = ApproverDisposition;
using S = ApproverState;

// Pins the approver vocabulary: how states and reasons map to stored text and back, how states are
// grouped, and which disposition a condition gets in a given state. The first tests walk the enums
// by number, the table test checks the typed and text forms of disposition against each other, and
// the last ones cover rejected text, local conditions and redacted printing. These are pure
// functions and value types, so the tests share no state and can run in any order.
TEST(ApproverVocabularyTest, PhasesFallIntoThreeGroups) {
  int pre = 0;
  int terminal = 0;
  for (int i = 0; i <= static_cast<int>(S::KEY_CHANGED); ++i) {
    const auto state = static_cast<S>(i);
    EXPECT_EQ(approver_state_from_token(to_token(state)), state);
    EXPECT_FALSE(is_pre_posted(state) && is_terminal(state));
    pre += is_pre_posted(state);
    terminal += is_terminal(state);
  }
  EXPECT_EQ(pre, 4);
  EXPECT_EQ(terminal, 9);
  EXPECT_FALSE(is_pre_posted(S::POSTED) || is_terminal(S::POSTED));
  EXPECT_EQ(approver_state_from_token("uncertain"), std::nullopt);
}

// Walks the reasons from zero to KEY_CHANGED, so the enum must stay contiguous with that member
// last, or a new one goes unchecked. gate_refused may be stored although it has no enum member,
// which is why it is tested outside the loop. Matching is exact: a capital letter or an empty text
// is refused.
TEST(ApproverVocabularyTest, StoredReasonsAreTheSixteenAndGateRefused) {
  int count = 0;
  for (int i = 0; i <= static_cast<int>(ApproverReason::KEY_CHANGED); ++i) {
    const auto reason = static_cast<ApproverReason>(i);
    EXPECT_EQ(approver_reason_from_token(to_token(reason)), reason);
    count += is_stored_reason(to_token(reason));
  }
  EXPECT_EQ(count, 16);
  EXPECT_TRUE(is_stored_reason("gate_refused"));
  EXPECT_FALSE(approver_reason_from_token("gate_refused").has_value());
  EXPECT_FALSE(is_stored_reason("Cancelled"));
  EXPECT_FALSE(is_stored_reason(""));
}

struct DispositionCase {
  C condition;
  // Empty when the condition arises without a known state, which the table treats as a case of its
  // own.
  std::optional<S> state;
  D expected;
};

void PrintTo(const DispositionCase& c, std::ostream* out) {
  *out << to_token(c.condition) << " in " << (c.state ? to_token(*c.state) : "no state");
}

class DispositionTest : public ::testing::TestWithParam<DispositionCase> {};

// Each row is checked twice, once with enums and once with their tokens, so the two overloads
// cannot drift apart. A missing state stays missing in the text form and is not turned into an
// empty string.
TEST_P(DispositionTest, FollowsTheTableInOrder) {
  const DispositionCase& c = GetParam();
  EXPECT_EQ(disposition(c.condition, c.state), c.expected);
  const std::optional<std::string_view> state_text =
      c.state ? std::optional<std::string_view>(to_token(*c.state)) : std::nullopt;
  EXPECT_EQ(disposition(to_token(c.condition), state_text), c.expected);
}

// Several conditions appear more than once because the state decides. A lost transfer response is
// retried in POSTED but refused in COMPARE, while a transport error is the other way round.
// EXPIRED clears at COMPARE but retains in TRANSFERRED_UNACKNOWLEDGED.
INSTANTIATE_TEST_SUITE_P(
    Table, DispositionTest,
    ::testing::Values(DispositionCase{C::RATE_LIMITED, S::POSTED, D::RETRY_BOUNDED},
                      DispositionCase{C::RELAY_UNAVAILABLE, std::nullopt, D::RETRY_BOUNDED},
                      DispositionCase{C::RELAY_UNAVAILABLE, S::ACKNOWLEDGED, D::RETRY_BOUNDED},
                      DispositionCase{C::GENERATION_CONFLICT, S::DISCOVERED, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::STORAGE_FAILURE, std::nullopt, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::AUTH_REQUIRED, S::COMPARE, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::LOST_TRANSFER_RESPONSE, S::POSTED, D::RETRY_BOUNDED},
                      DispositionCase{C::LOST_TRANSFER_RESPONSE, S::COMPARE, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::LOST_TRANSFER_RESPONSE, S::TRANSFERRED_UNACKNOWLEDGED, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::TRANSPORT_ERROR, S::COMPARE, D::RETRY_BOUNDED},
                      DispositionCase{C::TRANSPORT_ERROR, std::nullopt, D::RETRY_BOUNDED},
                      DispositionCase{C::TRANSPORT_ERROR, S::POSTED, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::TRANSPORT_ERROR, S::CANCELLED, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::MALFORMED, std::nullopt, D::REFUSE_AND_CLEAR},
                      DispositionCase{C::MALFORMED, S::PARAMS_POSTED, D::REFUSE_AND_CLEAR},
                      DispositionCase{C::EXPIRED, S::TRANSFERRED_UNACKNOWLEDGED, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::EXPIRED, S::COMPARE, D::REFUSE_AND_CLEAR},
                      DispositionCase{C::ADOPTION_REFUSAL, S::POSTED, D::REFUSE_AND_RETAIN},
                      DispositionCase{C::DISCOVERY_IDENTITY, S::IDENTITY_OK, D::REFUSE_AND_CLEAR}));

TEST(ApproverVocabularyTest, UnknownTextsAreErrorsNotDefaults) {
  EXPECT_THROW(disposition("no_such_condition", std::nullopt), core::ValueError);
  EXPECT_THROW(disposition("busy", std::nullopt), core::ValueError);  // a local condition has no disposition
  // The condition is valid here, so the error comes from the state text alone.
  EXPECT_THROW(disposition("malformed", std::optional<std::string_view>("uncertain")), core::ValueError);
}

// Looks up each text and converts the member back, so a renamed token fails in one direction or
// the other.
TEST(ApproverVocabularyTest, LocalConditionsKeepTheirTexts) {
  for (const char* text : {"none", "key_update_needed", "gate_refused", "busy", "duplicate", "sent", "too_late"}) {
    const auto member = approver_local_condition_from_token(text);
    ASSERT_TRUE(member.has_value()) << text;
    EXPECT_EQ(to_token(*member), text);
  }
  EXPECT_EQ(to_token(ApproverLocalDisposition::NO_ACTION), "no_action");
}

// Comparing the complete output means that a single field value leaking into any of the four
// printers breaks the test.
TEST(ApproverVocabularyTest, RecordsPrintRedacted) {
  const auto identity = ApproverPublicIdentity::make("a", "k", std::vector<std::byte>(32, std::byte{7}),
                                                     std::vector<std::byte>(32, std::byte{8}));
  ApproverConfirmation confirmation{std::vector<std::byte>(40, std::byte{1}), "ABCD-EFGH-JKMN-PQRS", nullptr};
  ApproverUpdate update;
  update.condition = "sent";
  // Filled with real values, so the redacted text cannot be explained by an empty record.
  ApproverInput input{"discovery", nullptr, C::MALFORMED, 2};
  std::ostringstream out;
  out << identity << confirmation << update << input;
  EXPECT_EQ(out.str(),
            "<ApproverPublicIdentity redacted><ApproverConfirmation redacted><ApproverUpdate redacted>"
            "<ApproverInput redacted>");
  // The first key is one byte short of 32 and the second is the right length, so the short one
  // alone must cause the refusal.
  EXPECT_THROW(ApproverPublicIdentity::make("a", "k", std::vector<std::byte>(31), std::vector<std::byte>(32)),
               core::ValueError);
}

}  // namespace
}  // namespace elvarin::pairing
