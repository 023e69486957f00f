// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/custody_startup_stage.h"

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "core/thread_role.h"

namespace elvarin::app {

// What the GUI thread and the workers share. `post_mutex` orders posting
// against the stage's destruction; the rest is touched on the GUI thread
// only (workers reach it through posted closures).
struct CustodyStartupStage::Shared {
  // The same object as the stage's lifecycle_; the share held here lets a detached worker finish
  // its call after the stage has gone.
  std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle;
  AccountOfRecord account_of_record;
  Post post;
  OnResult on_result;

  // Held by a worker across its check of `closed` and the post that follows, and by the destructor
  // while it sets `closed`.
  std::mutex post_mutex;
  bool closed = false;

  bool in_flight = false;
  // A flag, not a count: three triggers during one flight lead to a single follow-up flight.
  bool queued = false;
  std::optional<custody::ReconcileResult> kept;

  void start(const std::shared_ptr<Shared>& self);
  void finish(const std::shared_ptr<Shared>& self, const std::string& account,
              std::optional<custody::ReconcileResult> result);
};

namespace {

constexpr const char* kWorkerRole = "elvarin-custody-reconcile";

// The alternative is tested before std::get, which throws when the outcome holds another type. An
// empty result counts as not ready.
bool ready(const std::optional<custody::ReconcileResult>& result) {
  return result && std::holds_alternative<custody::Reconciliation>(result->outcome) &&
         std::get<custody::Reconciliation>(result->outcome).ready();
}

}  // namespace

// Takes `self` as well as `this` because the worker's closure must own a share of the state; the
// stage may be destroyed while the thread runs.
void CustodyStartupStage::Shared::start(const std::shared_ptr<Shared>& self) {
  if (in_flight) {
    queued = true;
    return;
  }
  // Read here on the GUI thread and copied into the worker, so the flight keeps one account even
  // if the account of record changes meanwhile.
  const std::optional<std::string> account = account_of_record ? account_of_record() : std::nullopt;
  // A launch without an account of record reconciles nothing.
  if (!account) return;
  in_flight = true;
  try {
    std::thread([self, account = *account] {
      core::ThreadRole::set_current(kWorkerRole);
      std::optional<custody::ReconcileResult> result = self->lifecycle->reconcile(account);
      if (ready(result)) {
        if (const custody::CustodyStartupLifecycle::PairingResume resume = self->lifecycle->pairing_resume()) {
          try {
            resume(account);
          } catch (...) {
            // Pairing resumes on its own schedule; custody start-up is done.
          }
        }
      }
      // The check and the post share one lock: either the destructor waits until the post is made,
      // or the worker sees `closed` and drops the result.
      const std::lock_guard guard(self->post_mutex);
      if (self->closed) return;
      // `post` must queue the closure. Running it at once would make finish() lock post_mutex
      // while this thread already holds it.
      self->post(
          [self, account, result = std::move(result)]() mutable { self->finish(self, account, std::move(result)); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread: nothing was reconciled, and the next trigger tries again.
    in_flight = false;
  }
}

void CustodyStartupStage::Shared::finish(const std::shared_ptr<Shared>& self, const std::string& account,
                                         std::optional<custody::ReconcileResult> result) {
  {
    // Posted just before the stage went: nobody is listening any more.
    const std::lock_guard guard(post_mutex);
    if (closed) return;
  }
  // Cleared before on_result runs, so a dispatch made from that callback starts a flight instead
  // of being queued behind one that has ended.
  in_flight = false;
  const std::optional<std::string> current = account_of_record ? account_of_record() : std::nullopt;
  // A flight started for account A that ends after a switch to B is dropped here; a trigger queued
  // in between then reconciles B.
  if (result && current == account) {
    kept = std::move(result);
    if (on_result) on_result(*kept);
  }
  if (queued) {
    queued = false;
    start(self);
  }
}

CustodyStartupStage::CustodyStartupStage(std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle,
                                         AccountOfRecord account_of_record, Post post, OnResult on_result)
    : lifecycle_(std::move(lifecycle)), shared_(std::make_shared<Shared>()) {
  shared_->lifecycle = lifecycle_;
  shared_->account_of_record = std::move(account_of_record);
  shared_->post = std::move(post);
  shared_->on_result = std::move(on_result);
}

CustodyStartupStage::~CustodyStartupStage() {
  // Only marks the state closed and does not join the worker, which keeps Shared alive through its
  // own pointer.
  const std::lock_guard guard(shared_->post_mutex);
  shared_->closed = true;
}

void CustodyStartupStage::dispatch() { shared_->start(shared_); }

std::optional<custody::ReconcileResult> CustodyStartupStage::result() const {
  // The account is compared again at each read, since a kept result stays stored when the account
  // changes without a release_all().
  const std::optional<std::string> current = shared_->account_of_record ? shared_->account_of_record() : std::nullopt;
  if (!shared_->kept || shared_->kept->account_id != current) return std::nullopt;
  return shared_->kept;
}

void CustodyStartupStage::release_all() {
  // Cleared before the release, so a worker that asks for the resume hook from here on finds none.
  lifecycle_->set_pairing_resume(nullptr);
  lifecycle_->release();
  shared_->kept.reset();
}

void CustodyStartupStage::drain(std::chrono::steady_clock::duration remaining) { lifecycle_->drain(remaining); }

}  // namespace elvarin::app
