// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "custody/custody_startup_lifecycle.h"

namespace elvarin::app {

// The custody part of the "main_window" stage: the launch's one custody
// start-up lifecycle, and the reconcile worker that resolves the account of
// record's staged installs, promotion evidence and pending erase before any
// custody-dependent work.
//
// One flight at a time: a trigger while a flight runs is remembered and
// dispatched when it ends. After a ready reconciliation the worker resumes
// pending pairing (when the lifecycle's pairing_resume is set; its failures
// change nothing). The result is kept on the GUI thread only while its
// account is still the account of record.
//
// Thread: construction, dispatch, result, release_all and drain on the GUI
// thread. Each flight runs on its own detached worker,
// "elvarin-custody-reconcile", which holds only shared state and reaches
// the GUI thread through `post`; once the stage is destroyed nothing more is
// posted.
class CustodyStartupStage {
 public:
  // Runs a closure later on the GUI thread.
  using Post = std::function<void(std::function<void()>)>;
  // The account of record, or none (read on the GUI thread).
  using AccountOfRecord = std::function<std::optional<std::string>()>;
  // Told on the GUI thread when a result was kept.
  using OnResult = std::function<void(const custody::ReconcileResult&)>;

  CustodyStartupStage(std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle, AccountOfRecord account_of_record,
                      Post post, OnResult on_result = {});
  ~CustodyStartupStage();
  CustodyStartupStage(const CustodyStartupStage&) = delete;
  CustodyStartupStage& operator=(const CustodyStartupStage&) = delete;

  // Reconciles the account of record on a worker; without one, nothing.
  void dispatch();
  // The last kept result, if it is still the account of record's.
  std::optional<custody::ReconcileResult> result() const;
  // An account boundary (sign-out, the sign-in dialog): clears
  // pairing_resume, invalidates every account's result, drops the kept one.
  void release_all();
  // At accepted quit, after the main vault's drain: waits at most
  // `remaining` for the custody vault's outstanding call.
  void drain(std::chrono::steady_clock::duration remaining);

  const std::shared_ptr<custody::CustodyStartupLifecycle>& lifecycle() const noexcept { return lifecycle_; }

 private:
  struct Shared;

  std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace elvarin::app
