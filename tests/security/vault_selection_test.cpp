// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/vault_selection.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "security/key_vault_error.h"

namespace elvarin::security {
namespace {

struct SelectionCase {
  const char* label;
  bool os_usable;
  std::optional<std::string_view> variable;
  bool packaged;
  std::optional<VaultChoice> expected;  // none: start-up fails
};
void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.label; }

class VaultSelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(VaultSelectionTest, ChoosesOrRefusesToDowngrade) {
  const SelectionCase& c = GetParam();
  const std::exception_ptr os_failure = c.os_usable ? nullptr : std::make_exception_ptr(KeyVaultUnavailable(-1));
  if (c.expected) {
    EXPECT_EQ(choose_vault(os_failure, c.variable, c.packaged), *c.expected);
    return;
  }
  try {
    choose_vault(os_failure, c.variable, c.packaged);
    FAIL() << "fell back to a weaker store";
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "Windows Credential Manager is unavailable; Elvarin will not downgrade "
                 "encrypted-cache key protection.");
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), KeyVaultUnavailable);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, VaultSelectionTest,
    ::testing::Values(SelectionCase{"UsableOsVault", true, std::nullopt, false, VaultChoice::kOperatingSystem},
                      SelectionCase{"UsableOsVaultIgnoresOptIn", true, "1", false, VaultChoice::kOperatingSystem},
                      SelectionCase{"DevelopmentOptIn", false, "1", false, VaultChoice::kDevelopmentFile},
                      SelectionCase{"PackagedIgnoresOptIn", false, "1", true, std::nullopt},
                      SelectionCase{"NoOptIn", false, std::nullopt, false, std::nullopt},
                      SelectionCase{"OptInMustBeExactlyOne", false, "true", false, std::nullopt},
                      SelectionCase{"OptInWithSpace", false, "1 ", false, std::nullopt},
                      SelectionCase{"EmptyOptIn", false, "", false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace elvarin::security
