// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The account lock excludes another process, and waiting for it is
// bounded: a holder that never lets go fails the operation instead of
// hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "approver_store_fixtures.h"
#include "pairing/approver/approver_account_lock.h"
#include "support/child_process.h"
#include "support/file_vault.h"

namespace elvarin::pairing {
namespace {

using namespace testing;
using S = ApproverState;

TEST(ApproverLockTest, AnotherProcessHoldingTheAccountFailsTheWaitThenReleasesIt) {
  test_support::TempDir temp;
  const auto open = [&](std::chrono::milliseconds wait) {
    ApproverSecrets::Options o;
    o.pairing_root = temp.path() / "pairing-approver";
    o.wall_clock = [] { return kNow; };
    o.lock_wait = wait;
    return std::make_unique<ApproverSecrets>(std::make_shared<test_support::FileVault>(temp.path() / "vault"),
                                             std::move(o));
  };
  open(std::chrono::milliseconds(1000))->save(std::nullopt, approver_row());
  const fs::path lock_file = temp.path() / "pairing-approver" / kAccount / ".lock";

  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  // The other process takes the account's lock as its own store would and
  // keeps it until told.
  const pid_t holder = test_support::start_child([&] {
    ::close(held[0]);
    ::close(release[1]);
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 2;
    if (::write(held[1], "x", 1) != 1) return 3;
    char byte = 0;
    if (::read(release[0], &byte, 1) != 1) return 4;
    return 0;
  });
  ASSERT_GT(holder, 0);
  ::close(held[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);

  const auto waiting = open(std::chrono::milliseconds(50));
  EXPECT_EQ(approver_failure_of([&] { waiting->save(S::DISCOVERED, approver_row(S::IDENTITY_OK)); }),
            "storage_failure");
  EXPECT_EQ(approver_failure_of([&] { waiting->read(kAccount, kSession); }), "storage_failure");
  // Another account is not held.
  EXPECT_EQ(
      approver_failure_of([&] { waiting->save(std::nullopt, approver_row(S::DISCOVERED, kSession, kOtherAccount)); }),
      "none");

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  ::close(release[1]);
  ::close(held[0]);
  EXPECT_EQ(test_support::wait_child(holder), 0);
  EXPECT_EQ(approver_failure_of([&] { waiting->save(S::DISCOVERED, approver_row(S::IDENTITY_OK)); }), "none");
  EXPECT_EQ(waiting->read(kAccount, kSession).phase, S::IDENTITY_OK);
}

TEST_F(ApproverStoreTest, AFifoOrLinkInTheLockFilesPlaceIsRefused) {
  store().save(std::nullopt, approver_row());
  fs::remove(folder() / ".lock");
  fs::create_symlink(temp_.path() / "elsewhere", folder() / ".lock");
  EXPECT_EQ(read_outcome(), "uncertain");
  EXPECT_FALSE(fs::exists(temp_.path() / "elsewhere"));
  fs::remove(folder() / ".lock");
  ASSERT_EQ(::mkfifo((folder() / ".lock").c_str(), 0600), 0);
  EXPECT_EQ(read_outcome(), "uncertain");
}

// The in-process lock is shared by every account on the root, so a
// GUI-thread call (sign-out, erase) behind another thread's long store call
// gives up after the same bound as the OS lock, whichever account it is for.
TEST_F(ApproverStoreTest, AnotherThreadHoldingTheRootFailsTheWaitForEveryAccount) {
  store().save(std::nullopt, approver_row());
  std::promise<void> held;
  std::promise<void> answered;
  std::thread holder([&, answered_future = answered.get_future()] {
    const PairingFiles files(root());
    const ApproverAccountLock lock(files, kOtherAccount, std::chrono::milliseconds(1000));
    held.set_value();
    // Let go once the waiting calls answered; without a bound on them, later.
    answered_future.wait_for(std::chrono::seconds(5));
  });
  held.get_future().wait();
  ApproverSecrets::Options o = options();
  o.lock_wait = std::chrono::milliseconds(50);
  ApproverSecrets waiting(vault_, std::move(o));
  EXPECT_EQ(approver_failure_of([&] { waiting.read(kAccount, kSession); }), "storage_failure");
  EXPECT_EQ(approver_failure_of([&] { waiting.begin_account_cleanup(kAccount); }), "storage_failure");
  answered.set_value();
  holder.join();
  EXPECT_EQ(approver_failure_of([&] { waiting.read(kAccount, kSession); }), "none");
}

TEST_F(ApproverStoreTest, OneThreadReentersItsAccountButNeverTakesASecond) {
  const PairingFiles files(root());
  {
    const ApproverAccountLock outer(files, kAccount, std::chrono::milliseconds(50));
    const ApproverAccountLock inner(files, kAccount, std::chrono::milliseconds(50));
    // A store on the same root shares the held lock instead of waiting for it.
    ApproverSecrets second(vault_, options());
    EXPECT_EQ(approver_failure_of([&] { second.save(std::nullopt, approver_row()); }), "none");
  }
#ifndef NDEBUG
  EXPECT_DEATH(
      {
        const ApproverAccountLock first(files, kAccount, std::chrono::milliseconds(50));
        const ApproverAccountLock second(files, kOtherAccount, std::chrono::milliseconds(50));
      },
      "second account lock");
#endif
}

}  // namespace
}  // namespace elvarin::pairing
