// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "settings_logic/card_binding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace elvarin::settings_logic {
namespace {

int kClient = 0;  // distinct objects, so distinct identities
int kOtherClient = 0;

TEST(CardBindingTest, NeedsAnEmailAndAClient) {
  EXPECT_EQ(card_binding("", &kClient, 1, 0), std::nullopt);
  EXPECT_EQ(card_binding("a@example.com", nullptr, 1, 0), std::nullopt);
  EXPECT_EQ(card_binding("a@example.com", &kClient, 7, 3), (CardBinding{"a@example.com", &kClient, 7, 3}));
}

TEST(CardBindingTest, StaysCurrentOnlyWhileNothingMoved) {
  const CardBinding job{"a@example.com", &kClient, 7, 3};
  const std::optional<CardBinding> held = job;
  const std::optional<CardBinding> other_client = CardBinding{"a@example.com", &kOtherClient, 7, 3};
  const std::optional<CardBinding> none;
  const struct {
    const char* name;
    std::uint64_t job_generation;
    CardNow now;
    bool current;
  } rows[] = {
      {"unchanged", 4, {4, held, "a@example.com", 7, 3}, true},
      {"cleared since", 4, {5, held, "a@example.com", 7, 3}, false},
      {"signed out", 4, {4, none, "", 7, 3}, false},
      {"other client", 4, {4, other_client, "a@example.com", 7, 3}, false},
      {"other e-mail", 4, {4, held, "b@example.com", 7, 3}, false},
      {"new boundary", 4, {4, held, "a@example.com", 8, 3}, false},
      {"no boundary", 4, {4, held, "a@example.com", std::nullopt, 3}, false},
      {"new epoch", 4, {4, held, "a@example.com", 7, 4}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(binding_is_current(row.job_generation, job, row.now), row.current) << row.name;
}

}  // namespace
}  // namespace elvarin::settings_logic
