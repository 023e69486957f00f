// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/answer_validators.h"

#include <gtest/gtest.h>

#include "api_errors/client_refusals.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

using core::json::Value;

TEST(PlaintextReadBodyTest, OnlyPlaintextRepresentationsPass) {
  for (const char* body : {R"({"turns":[]})", R"({"representation":null})", R"({"representation":"plaintext"})",
                           R"([1,2])", R"("text")"}) {
    const auto value = Value::parse(body);
    EXPECT_EQ(&plaintext_read_body(value), &value) << body;
  }
  for (const char* body :
       {R"({"representation":"sealed"})", R"({"representation":"sealed_v2"})", R"({"representation":1})"}) {
    try {
      plaintext_read_body(Value::parse(body));
      FAIL() << body;
    } catch (const ContentSealedError& e) {
      EXPECT_EQ(e.code(), "content_sealed");
      EXPECT_EQ(e.status(), 409);
      EXPECT_EQ(e.detail(), "This content is stored with zero-access encryption.");
    }
  }
}

struct ShapeCase {
  const char* body;
  bool accepted;
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.body; }

class UserKeyRecordTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(UserKeyRecordTest, AcceptsOnlyTheRecordShape) {
  const auto& c = GetParam();
  const auto value = Value::parse(c.body);
  if (c.accepted) {
    EXPECT_EQ(&user_key_record(value), &value);
    return;
  }
  try {
    user_key_record(value);
    FAIL() << c.body;
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid user-key response.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, UserKeyRecordTest,
    ::testing::Values(
        ShapeCase{R"({"key_id":"k","public_key":"p","recovery_revision":0,"wrapped_private_key":{}})", true},
        ShapeCase{R"({"key_id":"","public_key":"p","recovery_revision":0,"wrapped_private_key":{}})", false},
        ShapeCase{R"({"key_id":"k","public_key":1,"recovery_revision":0,"wrapped_private_key":{}})", false},
        ShapeCase{R"({"key_id":"k","public_key":"p","recovery_revision":true,"wrapped_private_key":{}})", false},
        ShapeCase{R"({"key_id":"k","public_key":"p","recovery_revision":1.0,"wrapped_private_key":{}})", false},
        ShapeCase{R"({"key_id":"k","public_key":"p","recovery_revision":1,"wrapped_private_key":"w"})", false},
        ShapeCase{R"({"key_id":"k","public_key":"p","wrapped_private_key":{}})", false}, ShapeCase{"[]", false}));

struct ContentModeCase {
  const char* body;
  const char* expected;  // normalised copy, or nullptr for a refusal
};
void PrintTo(const ContentModeCase& c, std::ostream* out) { *out << c.body; }

class ContentModeRecordTest : public ::testing::TestWithParam<ContentModeCase> {};

TEST_P(ContentModeRecordTest, NormalisesSealingRequired) {
  const auto& c = GetParam();
  if (c.expected != nullptr) {
    EXPECT_EQ(content_mode_record(Value::parse(c.body)), Value::parse(c.expected));
    return;
  }
  try {
    content_mode_record(Value::parse(c.body));
    FAIL() << c.body;
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid content-mode response.");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ContentModeRecordTest,
    ::testing::Values(ContentModeCase{R"({"content_mode":"sealed","account_id":"a"})",
                                      R"({"content_mode":"sealed","account_id":"a","sealing_required":null})"},
                      ContentModeCase{R"({"content_mode":"sealing","account_id":"a","sealing_required":true})",
                                      R"({"content_mode":"sealing","account_id":"a","sealing_required":true})"},
                      ContentModeCase{R"({"content_mode":"plaintext","account_id":"a","sealing_required":null})",
                                      R"({"content_mode":"plaintext","account_id":"a","sealing_required":null})"},
                      ContentModeCase{R"({"content_mode":"plaintext","account_id":"a","sealing_required":1})", nullptr},
                      ContentModeCase{R"({"content_mode":"open","account_id":"a"})", nullptr},
                      ContentModeCase{R"({"content_mode":"sealed","account_id":""})", nullptr},
                      ContentModeCase{R"({"content_mode":"sealed"})", nullptr}, ContentModeCase{"null", nullptr}));

TEST(NonnegativeResponseNumberTest, FiniteNonNegativeNumbersOnly) {
  EXPECT_DOUBLE_EQ(nonnegative_response_number(Value(3), "duration"), 3.0);
  EXPECT_DOUBLE_EQ(nonnegative_response_number(Value(0.5), "duration"), 0.5);
  EXPECT_DOUBLE_EQ(nonnegative_response_number(Value(0), "duration"), 0.0);
  for (const Value& bad :
       {Value(true), Value("3"), Value(-0.5), Value(-1), Value(std::numeric_limits<double>::infinity()), Value()}) {
    try {
      nonnegative_response_number(bad, "duration");
      FAIL() << bad.dump();
    } catch (const core::ValueError& e) {
      EXPECT_STREQ(e.what(), "Server returned an invalid duration.");
    }
  }
}

}  // namespace
}  // namespace elvarin::api
