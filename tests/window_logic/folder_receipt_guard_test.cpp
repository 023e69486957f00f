// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/folder_receipt_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "core/error.h"
#include "scripted_store.h"
#include "support/raised.h"

namespace elvarin::window_logic {
namespace {

// Tests the writer that folder_receipt_guard returns, which saves a folder receipt only while the
// account binding and the client session it was made under still hold. The fixture shares one
// config, fence, client and store with the writer, so a test can change one of them after the
// guard is made and then call it. The order matters: a change before guard() alters what the
// writer is bound to, and a change after it must be noticed at the call.
constexpr const char* kAccount = "0190f4c2-5b7e-7a10-8000-000000000001";

// A client whose session boundary the test moves.
struct FakeClient {
  // The writer calls below pass 7 as their context boundary to match this starting value.
  std::uint64_t boundary = 7;
  std::uint64_t credential_boundary() const { return boundary; }
  // Throws its own message, which lets the tests tell a refusal by the client from one by the
  // guard.
  void require_credential_boundary(std::uint64_t expected) const {
    if (expected != boundary) throw core::RuntimeError("The session changed while the request was running.");
  }
};

class FolderReceiptGuardTest : public ::testing::Test {
 protected:
  // fence_ is already built when this body fills config_, so the fence has to see later changes to
  // the config. Clearing the pending flag is what makes a binding available to guard().
  FolderReceiptGuardTest() {
    config_.server_url = "https://api.elvarin.app";
    config_.cache_owner_id = kAccount;
    fence_->set_cache_boundary_pending(false);
  }

  FolderReceiptWriter guard(const std::string& account_id = kAccount) {
    return folder_receipt_guard(fence_, std::make_shared<ClientCredentials<FakeClient>>(client_), store_, account_id);
  }

  // Checks the message and also that nothing reached the store, so it suits only tests that have
  // not saved a folder before.
  void expect_refused(const FolderReceiptWriter& writer, std::uint64_t context_boundary, const char* message) {
    const auto error = test_support::raised<core::RuntimeError>([&] { writer(folder_, context_boundary); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), message);
    EXPECT_TRUE(store_->saved_folder_ids.empty());
  }

  static constexpr const char* kChanged = "Folder receipt account binding changed.";
  // Declared before fence_, whose initializer uses it; members are initialized in declaration
  // order.
  core::AppConfig config_;
  std::shared_ptr<AccountFence> fence_ = std::make_shared<AccountFence>(config_);
  std::shared_ptr<FakeClient> client_ = std::make_shared<FakeClient>();
  std::shared_ptr<testing::ScriptedStore> store_ = std::make_shared<testing::ScriptedStore>();
  core::Folder folder_{"0190f4c2-5b7e-7a10-8000-00000000f01d", "Plans", "2026-01-01T00:00:00+00:00", 3, "sealed"};
};

TEST_F(FolderReceiptGuardTest, SavesWhileTheBindingAndSessionHold) {
  const auto writer = guard();
  EXPECT_TRUE(writer(folder_, 7));
  store_->save_answer = false;
  EXPECT_FALSE(writer(folder_, 7));  // an older receipt: the store's answer passes through
  EXPECT_EQ(store_->saved_folder_ids, (std::vector<std::string>{folder_.id, folder_.id}));
}

TEST_F(FolderReceiptGuardTest, RunsOnAnotherThreadUnderTheLock) {
  const auto writer = guard();
  bool saved = false;
  std::thread queue([&] { saved = writer(folder_, 7); });
  queue.join();
  EXPECT_TRUE(saved);
}

TEST_F(FolderReceiptGuardTest, AGuardMadeWithoutABindingRefusesEveryCall) {
  // The guard is made while the boundary is pending, so it holds no binding, and clearing the flag
  // afterwards does not give it one.
  fence_->set_cache_boundary_pending(true);
  const auto writer = guard();
  fence_->set_cache_boundary_pending(false);  // even once a binding exists again
  expect_refused(writer, 7, kChanged);
  expect_refused(writer, 7, kChanged);
}

TEST_F(FolderReceiptGuardTest, RefusesAnotherAccountsWrite) { expect_refused(guard("someone-else"), 7, kChanged); }

TEST_F(FolderReceiptGuardTest, RefusesOnceTheAccountChanged) {
  const auto writer = guard();
  // The guard was made for kAccount, which no longer matches the owner in the config when the
  // writer runs.
  config_.cache_owner_id = "0190f4c2-5b7e-7a10-8000-000000000002";
  expect_refused(writer, 7, kChanged);
}

TEST_F(FolderReceiptGuardTest, RefusesWhenContentIsHiddenAgain) {
  const auto writer = guard();
  fence_->set_cache_boundary_pending(true);
  expect_refused(writer, 7, kChanged);
}

// The client is still at 7, so a context of 8 belongs to a different session and is refused with
// the binding message.
TEST_F(FolderReceiptGuardTest, RefusesAWriteFromAnotherSessionsContext) { expect_refused(guard(), 8, kChanged); }

TEST_F(FolderReceiptGuardTest, TheClientRefusesWhenItsSessionMovedOn) {
  const auto writer = guard();
  // The context's 7 still equals the boundary the guard was made under, so the call gets as far as
  // the client's own check, which now compares 7 with 8 and throws.
  client_->boundary = 8;
  expect_refused(writer, 7, "The session changed while the request was running.");
}

}  // namespace
}  // namespace elvarin::window_logic
