// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The custody presentation's local read: the account of record at every
// call, one vault for every read, and only the three named failures pass.
#include "ui/window/protection/local_custody_read.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>

#include "custody/custody_error.h"
#include "custody/custody_store_fixtures.h"
#include "security/key_vault_error.h"
#include "support/temp_dir.h"

namespace elvarin::ui {
namespace {

constexpr const char* kAccount = "0190b5a8-7b1e-7c3d-9f00-00000000000a";

class LocalCustodyReadTest : public ::testing::Test {
 protected:
  custody::CustodyPresentationModel::CustodyReading make_read() {
    return make_local_custody_read([this] { return account; },
                                   [this]() -> std::shared_ptr<security::KeyVault> {
                                     ++opens;
                                     if (open_failure) std::rethrow_exception(open_failure);
                                     return vault;
                                   },
                                   temp.path() / "checkpoints");
  }

  test_support::TempDir temp;
  std::optional<std::string> account = std::string(kAccount);
  std::shared_ptr<custody::ScriptedVault> vault = std::make_shared<custody::ScriptedVault>();
  std::exception_ptr open_failure;
  int opens = 0;
};

TEST_F(LocalCustodyReadTest, NoAccountOfRecordIsTheEmptySnapshotWithoutTheVault) {
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    account = none;
    const custody::LocalReading read = make_read()();
    ASSERT_TRUE(std::holds_alternative<custody::LocalCustody>(read));
    EXPECT_FALSE(std::get<custody::LocalCustody>(read).status.has_value());
  }
  EXPECT_EQ(opens, 0);
}

TEST_F(LocalCustodyReadTest, TheVaultOpensOnceAndTheAccountIsReadAtEveryCall) {
  const auto read = make_read();
  (void)read();
  account = "0190b5a8-7b1e-7c3d-9f00-000000000001";
  (void)read();
  account.reset();
  (void)read();
  EXPECT_EQ(opens, 1);
  EXPECT_GT(vault->counts().reads, 0);
}

struct ReadFailureCase {
  const char* name;
  std::function<std::exception_ptr()> failure;
  // The CustodyError code the read raises, or none when the failure passes
  // through as it was.
  std::optional<custody::CustodyFailure> becomes;
  friend void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << c.name; }
};

class LocalCustodyReadFailureTest : public LocalCustodyReadTest,
                                    public ::testing::WithParamInterface<ReadFailureCase> {};

TEST_P(LocalCustodyReadFailureTest, OnlyTheNamedFailuresPassThrough) {
  open_failure = GetParam().failure();
  const auto read = make_read();
  try {
    (void)read();
    FAIL() << "the read answered";
  } catch (const custody::CustodyError& error) {
    ASSERT_TRUE(GetParam().becomes.has_value()) << custody::to_token(error.code());
    EXPECT_EQ(error.code(), *GetParam().becomes);
  } catch (const security::KeyVaultError&) {
    EXPECT_FALSE(GetParam().becomes.has_value());
  }
  // A failed creation is not kept: the next read opens again.
  open_failure = nullptr;
  EXPECT_NO_THROW((void)read());
  EXPECT_EQ(opens, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LocalCustodyReadFailureTest,
    ::testing::Values(
        ReadFailureCase{"Unavailable", [] { return std::make_exception_ptr(security::KeyVaultUnavailable(-1)); },
                        std::nullopt},
        ReadFailureCase{"InteractionRequired",
                        [] { return std::make_exception_ptr(security::KeyVaultInteractionRequired()); }, std::nullopt},
        ReadFailureCase{"CustodyErrorKeepsItsCode",
                        [] { return std::make_exception_ptr(custody::CustodyError(custody::CustodyFailure::LOCKED)); },
                        custody::CustodyFailure::LOCKED},
        ReadFailureCase{"AnythingElseIsStorage", [] { return std::make_exception_ptr(std::runtime_error("disk")); },
                        custody::CustodyFailure::STORAGE_FAILURE}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui
