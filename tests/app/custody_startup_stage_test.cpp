// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/custody_startup_stage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "custody/custody_store.h"
#include "security/in_memory_vault.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

const std::string kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
const std::string kOtherAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";

// Stands in for the GUI thread's event queue: workers post, the test runs.
class GuiQueue {
 public:
  CustodyStartupStage::Post poster() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(work));
      changed_.notify_all();
    };
  }
  // Waits for the next posted closure and runs it here.
  void run_next() {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !posted_.empty(); });
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
  }
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
};

class CustodyStartupStageTest : public ::testing::Test {
 protected:
  std::unique_ptr<CustodyStartupStage> stage(CustodyStartupStage::OnResult on_result = {}) {
    lifecycle_ = std::make_shared<custody::CustodyStartupLifecycle>(
        [this](std::shared_ptr<security::KeyVault> vault) {
          ++stores_;
          return std::make_shared<custody::CustodyStore>(
              std::move(vault), custody::CustodyStore::Options{{}, temp_.path() / "checkpoints", {}, {}});
        },
        custody::CustodyStartupLifecycle::CoordinatorFactory{},
        [this] {
          ++vaults_;
          return vault_;
        });
    return std::make_unique<CustodyStartupStage>(
        lifecycle_, [this] { return account_; }, gui_.poster(), std::move(on_result));
  }

  test_support::TempDir temp_;
  std::shared_ptr<security::InMemoryVault> vault_ = std::make_shared<security::InMemoryVault>();
  std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle_;
  std::optional<std::string> account_ = kAccount;
  std::atomic<int> vaults_{0};
  std::atomic<int> stores_{0};
  GuiQueue gui_;
};

TEST_F(CustodyStartupStageTest, WithoutAnAccountOfRecordNothingIsReconciled) {
  account_.reset();
  const auto custody = stage();
  custody->dispatch();
  EXPECT_EQ(gui_.waiting(), 0U);
  EXPECT_EQ(vaults_, 0);
  EXPECT_EQ(lifecycle_->vault_handle(), nullptr);
}

TEST_F(CustodyStartupStageTest, KeepsTheResultForTheAccountOfRecordAndResumesPairing) {
  std::vector<std::string> delivered;
  const auto custody = stage([&](const custody::ReconcileResult& r) { delivered.push_back(r.account_id); });
  std::vector<std::string> resumed;
  lifecycle_->set_pairing_resume([&](const std::string& account) {
    resumed.push_back(account);
    throw std::runtime_error("pairing failed");
  });
  custody->dispatch();
  gui_.run_next();
  ASSERT_TRUE(custody->result().has_value());
  EXPECT_TRUE(std::get<custody::Reconciliation>(custody->result()->outcome).ready());
  EXPECT_EQ(delivered, std::vector<std::string>{kAccount});
  EXPECT_EQ(resumed, std::vector<std::string>{kAccount});
  EXPECT_EQ(lifecycle_->vault_handle(), vault_);
  // Another account of record: the kept result is not its.
  account_ = kOtherAccount;
  EXPECT_FALSE(custody->result().has_value());
}

TEST_F(CustodyStartupStageTest, AResultForAnAccountNoLongerOfRecordIsDropped) {
  int delivered = 0;
  const auto custody = stage([&](const custody::ReconcileResult&) { ++delivered; });
  custody->dispatch();
  account_ = kOtherAccount;
  gui_.run_next();
  EXPECT_EQ(delivered, 0);
  EXPECT_FALSE(custody->result().has_value());
}

TEST_F(CustodyStartupStageTest, ATriggerDuringAFlightIsDispatchedWhenItEnds) {
  std::vector<std::string> delivered;
  const auto custody = stage([&](const custody::ReconcileResult& r) { delivered.push_back(r.account_id); });
  custody->dispatch();
  account_ = kOtherAccount;
  custody->dispatch();
  custody->dispatch();
  gui_.run_next();  // the first flight ends: its account is no longer of record
  gui_.run_next();  // the queued trigger ran for the account of record
  EXPECT_EQ(delivered, std::vector<std::string>{kOtherAccount});
  EXPECT_EQ(gui_.waiting(), 0U);
}

TEST_F(CustodyStartupStageTest, AnAccountBoundaryDropsTheResultAndThePairingResume) {
  const auto custody = stage();
  lifecycle_->set_pairing_resume([](const std::string&) {});
  custody->dispatch();
  gui_.run_next();
  custody->release_all();
  EXPECT_FALSE(custody->result().has_value());
  EXPECT_FALSE(lifecycle_->pairing_resume());
  EXPECT_EQ(lifecycle_->reconciled_store(kAccount), nullptr);
  // The vault handle of the launch stays.
  EXPECT_EQ(lifecycle_->vault_handle(), vault_);
}

TEST_F(CustodyStartupStageTest, ClosuresPostedBeforeTheStageWentDoNothing) {
  int delivered = 0;
  auto custody = stage([&](const custody::ReconcileResult&) { ++delivered; });
  custody->dispatch();
  // Let the worker post, then drop the stage before the GUI runs it.
  while (gui_.waiting() == 0) std::this_thread::yield();
  custody.reset();
  gui_.run_next();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
}  // namespace elvarin::app
