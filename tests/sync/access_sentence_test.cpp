// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/access_sentence.h"

#include <gtest/gtest.h>

namespace elvarin::sync {
namespace {

TEST(AccessSentenceTest, OneFixedSentencePerCategoryAndNoneForOther) {
  const struct {
    const char* category;
    std::optional<std::string_view> sentence;
  } rows[] = {
      {"custody", "The last attempt stopped because this PC could not use its secure account key."},
      {"network", "The last attempt stopped because Elvarin could not reach the service."},
      {"server_refused",
       "The last attempt stopped because the service refused a request or sent a response Elvarin could not verify."},
      {"local_storage", "The last attempt stopped because Elvarin could not save to this PC."},
      {"other", std::nullopt},
      {"Network", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.category);
    EXPECT_EQ(access_sentence(std::string_view(row.category)), row.sentence);
    if (auto category = failure_category_from_token(row.category)) {
      EXPECT_EQ(access_sentence(category), row.sentence);
    }
  }
  EXPECT_EQ(access_sentence(std::optional<FailureCategory>()), std::nullopt);
}

}  // namespace
}  // namespace elvarin::sync
