// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/copy/copy.h"

namespace elvarin::core {
namespace {

TEST(CopyForTest, UnknownKeyFailsNamingTheKeyAndIsALookupFailure) {
  for (const std::string key : {"no.such.key", "", "refusal.content_sealed.", "Refusal.content_sealed"}) {
    try {
      copy_for(key);
      ADD_FAILURE() << "no failure for '" << key << "'";
    } catch (const UnknownCopyKeyError& e) {
      EXPECT_EQ(e.key(), key);
      EXPECT_EQ(e.message(), key);
      EXPECT_EQ(e.type_token(), "UnknownCopyKeyError");
      EXPECT_NE(dynamic_cast<const KeyError*>(&e), nullptr);
    }
  }
}

TEST(CopyForTest, ReturnsTemplatedTextRaw) {
  EXPECT_EQ(copy_for("pairing.installed.body"),
            "This device now holds custody for {account_label}. You can use meetings protected by "
            "zero-access encryption here.");
}

enum class Failure { kUnknownKey, kMissingField, kUnknownField };

struct FormatFailureCase {
  const char* name;
  std::string key;
  CopyFields fields;
  Failure failure;
  std::string message;
};
void PrintTo(const FormatFailureCase& c, std::ostream* out) { *out << c.name; }

class FormatCopyFailureTest : public testing::TestWithParam<FormatFailureCase> {};

TEST_P(FormatCopyFailureTest, FailsWithTheExactTypeAndMessage) {
  const auto& c = GetParam();
  try {
    format_copy(c.key, c.fields);
    FAIL() << "no failure";
  } catch (const Error& e) {
    switch (c.failure) {
      case Failure::kUnknownKey:
        EXPECT_EQ(typeid(e), typeid(UnknownCopyKeyError));
        break;
      case Failure::kMissingField:
        EXPECT_EQ(typeid(e), typeid(MissingCopyFieldError));
        EXPECT_NE(dynamic_cast<const KeyError*>(&e), nullptr);
        break;
      case Failure::kUnknownField:
        EXPECT_EQ(typeid(e), typeid(UnknownCopyFieldError));
        EXPECT_NE(dynamic_cast<const ValueError*>(&e), nullptr);
        break;
    }
    EXPECT_EQ(e.message(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCopyFailureTest,
    testing::Values(FormatFailureCase{"UnknownKey", "no.such.key", {}, Failure::kUnknownKey, "no.such.key"},
                    FormatFailureCase{
                        "UnknownKeyWithFields", "no.such.key", {{"a", 1}}, Failure::kUnknownKey, "no.such.key"},
                    FormatFailureCase{"OneMissing",
                                      "pairing.installed.body",
                                      {},
                                      Failure::kMissingField,
                                      "pairing.installed.body is missing field(s): account_label"},
                    FormatFailureCase{"TwoMissingSorted",
                                      "custody.status.full.body",
                                      {},
                                      Failure::kMissingField,
                                      "custody.status.full.body is missing field(s): account_label, confirmed_on"},
                    FormatFailureCase{"BarNamesMissingInCodePointOrder",
                                      "ask.auto.disclosure",
                                      {{"passages", 1}, {"meetings", 2}},
                                      Failure::kMissingField,
                                      "ask.auto.disclosure is missing field(s): meeting|meetings, passage|passages"},
                    FormatFailureCase{"FieldOnUntemplatedText",
                                      "refusal.revision_conflict",
                                      {{"count", 1}},
                                      Failure::kUnknownField,
                                      "refusal.revision_conflict has no field(s): count"},
                    FormatFailureCase{"ExtraFieldsSorted",
                                      "pairing.installed.body",
                                      {{"account_label", "a"}, {"zeta", "z"}, {"Alpha", 1}},
                                      Failure::kUnknownField,
                                      "pairing.installed.body has no field(s): Alpha, zeta"},
                    FormatFailureCase{"MissingWinsOverExtra",
                                      "restoration.restored.body",
                                      {{"restored_at", "today"}},
                                      Failure::kMissingField,
                                      "restoration.restored.body is missing field(s): restored_on"}),
    [](const testing::TestParamInfo<FormatFailureCase>& info) { return info.param.name; });

TEST(FormatCopyTest, FailuresNeverCarryFieldValues) {
  try {
    format_copy("refusal.revision_conflict", {{"secret_name", "hunter2-value"}});
    FAIL();
  } catch (const UnknownCopyFieldError& e) {
    EXPECT_EQ(e.message().find("hunter2-value"), std::string::npos);
    EXPECT_EQ(e.key(), "refusal.revision_conflict");
    EXPECT_EQ(e.fields(), std::vector<std::string>{"secret_name"});
  }
}

TEST(FormatCopyTest, UntemplatedTextWithoutFieldsIsUnchanged) {
  EXPECT_EQ(format_copy("upgrade.banner.title"), copy_for("upgrade.banner.title"));
}

TEST(FormatCopyTest, FillsEveryPlaceholderWithItsValue) {
  EXPECT_EQ(format_copy(
                "ask.auto.disclosure",
                {{"passages", 1}, {"passage|passages", "passage"}, {"meetings", 2}, {"meeting|meetings", "meetings"}}),
            "Sending 1 passage from 2 meetings.");
  EXPECT_EQ(format_copy("ask.auto.counts", {{"searched", -3}, {"packed", INT64_C(9007199254740993)}}),
            "Meetings searched: -3. Passages included: 9007199254740993.");
}

TEST(FormatCopyTest, ValuesAreInsertedVerbatimAndNotExpandedAgain) {
  EXPECT_EQ(format_copy("pairing.installed.body", {{"account_label", "{account_label} }{"}}),
            "This device now holds custody for {account_label} }{. You can use meetings protected "
            "by zero-access encryption here.");
}

TEST(MissingCopyFieldErrorTest, ScreenCanRaiseItWithItsOwnMessage) {
  const auto e =
      MissingCopyFieldError::with_message("ask.auto.counts", "ask.auto.counts is not a field this screen can fill");
  EXPECT_EQ(e.message(), "ask.auto.counts is not a field this screen can fill");
  EXPECT_EQ(e.key(), "ask.auto.counts");
  EXPECT_EQ(e.type_token(), "MissingCopyFieldError");
}

}  // namespace
}  // namespace elvarin::core
