// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The restore page, the restore flight and its follow-ups.
#include "ui/window/protection/custody_restore_part.h"

#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <variant>

#include "api/client/elvarin_client.h"
#include "ui/protection/custody_restore_view.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

using custody::RestorationOutcome;
using custody::RestorePath;

bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

CustodyRestore::CustodyRestore() = default;

CustodyRestore::~CustodyRestore() { detach(); }

void CustodyRestore::attach(MainWindow& window, ProtectionParts& parts) {
  window_ = &window;
  parts_ = &parts;
  anchor_ = std::make_unique<QObject>();
  CustodyReconcile::Host host;
  MainWindow* owner = &window;
  host.shutting_down = [owner] { return owner->shutdown_in_progress(); };
  host.account_of_record = [owner] { return owner->config().cache_owner_id; };
  host.thread_parent = &window;
  std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle = window.custody_lifecycle();
  // Detach clears the hook before the pairing part goes.
  host.before_flight = [this, lifecycle] {
    if (!parts_ || !lifecycle || !parts_->pairing.compose()) return;
    PairingPart* pairing = &parts_->pairing;
    lifecycle->set_pairing_resume([pairing](const std::string& account) { pairing->resume_after_reconcile(account); });
  };
  reconcile_ = std::make_unique<CustodyReconcile>(std::move(lifecycle), std::move(host));
}

void CustodyRestore::detach() {
  // Once: the window's members are going when this part is destroyed.
  if (std::exchange(detached_, true)) return;
  if (view_) view_->shutdown();
  if (retry_ && window_) window_->key_status_refresh().remove_settle_listener(retry_->listener);
  retry_.reset();
  drop_baseline_retry();
  // The parked runners' screens are gone with the window.
  if (reading_listener_ != 0 && window_) window_->key_status_refresh().remove_settle_listener(reading_listener_);
  reading_listener_ = 0;
  reading_waits_.clear();
  if (reconcile_) {
    reconcile_->stop();
    // No later reconcile reaches a pairing part that is going.
    if (reconcile_->lifecycle()) reconcile_->lifecycle()->set_pairing_resume(nullptr);
  }
  for (auto& [thread, worker] : std::exchange(flights_, {})) {
    if (thread) {
      thread->quit();
      thread->wait();
    }
    delete worker.data();
  }
  // Nothing queued for this part runs any more.
  anchor_.reset();
}

// --- start-up reconciliation ---

void CustodyRestore::start_reconcile() {
  if (reconcile_) reconcile_->start();
}

void CustodyRestore::release_reconciliation() {
  if (reconcile_) reconcile_->release();
  // A sign-in that switched accounts erases the old one's content without
  // the account scrub: nothing of its restore may stay on screen, hold the
  // flight slot or run a follow-up for the new account.
  if (!window_ || (!view_ && !thread_)) return;
  if (content_mode::same_account(restore_account_, window_->config().cache_owner_id)) return;
  const bool on_screen = restore_index_ >= 0 && window_->current_page() == restore_index_;
  scrub_for_account_boundary();
  if (on_screen) window_->show_page(MainWindow::kPageRecord);
}

std::optional<custody::ReconcileResult> CustodyRestore::reconciliation_of_record() const {
  return reconcile_ ? reconcile_->of_record() : std::nullopt;
}

// --- reads of the owner ---

std::optional<ProtectionOwner> CustodyRestore::current_owner() const {
  if (!window_) return std::nullopt;
  const std::optional<std::string>& account = window_->config().cache_owner_id;
  if (blank(account)) return std::nullopt;
  return ProtectionOwner{*account, window_->protection_generation()};
}

bool CustodyRestore::restore_verifying() {
  const std::optional<ProtectionOwner> owner = current_owner();
  return owner && verifying_owner_ == owner;
}

// The one baseline after a verified restore runs only once it was queued
// and the verifying flight has been released; the sync consumes the flag.
bool CustodyRestore::reservation_blocks() {
  const std::optional<ProtectionOwner> owner = current_owner();
  if (!owner || completed_ != owner || !window_->config().sync_baseline_pending) return false;
  if (!thread_ && baseline_queued_) {
    baseline_queued_ = false;
    return false;
  }
  return true;
}

bool CustodyRestore::restore_baseline_pending(const ProtectionOwner& owner) {
  return window_ && completed_ == owner && window_->config().sync_baseline_pending;
}

// The restore page passes the gates while its restore is under way, or
// after a completed restore whose baseline is still pending.
bool CustodyRestore::restoring_request(int page) {
  if (page < 0 || page != restore_index_ || !view_) return false;
  const std::optional<ProtectionOwner> owner = current_owner();
  if (!owner) return false;
  if (owner_ == owner || (thread_ && view_->flight())) return true;
  return restore_baseline_pending(*owner);
}

bool CustodyRestore::take_moving_on() {
  const std::optional<ProtectionOwner> owner = current_owner();
  if (!window_ || !owner || completed_ != owner || moved_on_ == owner || restore_index_ < 0 ||
      window_->current_page() != restore_index_) {
    return false;
  }
  moved_on_ = owner;
  return true;
}

void CustodyRestore::show_baseline_failure(const std::optional<std::string>& account, std::uint64_t generation) {
  const std::optional<ProtectionOwner> owner = current_owner();
  if (!owner || !account || ProtectionOwner{*account, generation} != owner) return;
  if (completed_ != owner || !window_->config().sync_baseline_pending) return;
  // The restore counts; only its baseline is owed. It stays reserved, so
  // the pass that follows a failed one is the baseline again: the sync's
  // own retry of a pass that met the content-mode read mid-way would
  // otherwise be refused here, and nothing would follow. Without such a
  // pass the baseline is tried again after a pause.
  baseline_queued_ = true;
  schedule_baseline_retry(*owner);
  if (owner_ != owner || !view_) return;
  view_->baseline_failed();
}

// --- the automatic baseline retry ---

void CustodyRestore::schedule_baseline_retry(const ProtectionOwner& owner) {
  if (!window_ || !anchor_ || window_->shutdown_in_progress()) return;
  if (baseline_retry_owner_ != owner) {
    drop_baseline_retry();
    baseline_retry_owner_ = owner;
  }
  if (baseline_retry_armed_ || baseline_retries_spent_ >= kBaselineRetries) return;
  const std::chrono::milliseconds delay =
      std::min(kBaselineRetryFirst * (std::int64_t{1} << baseline_retries_spent_), kBaselineRetryCap);
  baseline_retry_armed_ = true;
  const std::uint64_t token = ++baseline_retry_token_;
  QTimer::singleShot(delay, anchor_.get(), [this, token] { baseline_retry_due(token); });
}

void CustodyRestore::baseline_retry_due(std::uint64_t token) {
  if (token != baseline_retry_token_ || !baseline_retry_armed_) return;
  baseline_retry_armed_ = false;
  const std::optional<ProtectionOwner> owner = baseline_retry_owner_;
  if (!window_ || window_->shutdown_in_progress() || !owner || current_owner() != owner ||
      !restore_baseline_pending(*owner)) {
    drop_baseline_retry();
    return;
  }
  // One pass at a time: a pass or a restore flight in the air answers for
  // itself, and this attempt waits out the same pause again.
  if (window_->sync().sync_running() || thread_) {
    schedule_baseline_retry(*owner);
    return;
  }
  ++baseline_retries_spent_;
  // As the person's Retry would: reserve the baseline and start the pass;
  // a pass that fails or cannot start comes back here through the failure.
  window_->access_gate().retry_baseline();
}

void CustodyRestore::drop_baseline_retry() {
  ++baseline_retry_token_;
  baseline_retry_armed_ = false;
  baseline_retry_owner_.reset();
  baseline_retries_spent_ = 0;
}

void CustodyRestore::reserve_baseline(const std::optional<std::string>& account, std::uint64_t generation) {
  if (account && completed_ == ProtectionOwner{*account, generation}) baseline_queued_ = true;
}

// --- the restore page ---

void CustodyRestore::ensure_restore_page() {
  if (restore_container_ || !window_ || !window_->stack()) return;
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("Page"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(32, 20, 32, 20);
  layout->setSpacing(12);
  restore_container_ = page;
  restore_index_ = window_->stack()->addWidget(page);
}

void CustodyRestore::show_restore_page() {
  if (window_ && restore_index_ >= 0) window_->show_page(restore_index_);
}

void CustodyRestore::later(std::function<void()> work) {
  if (anchor_) QTimer::singleShot(0, anchor_.get(), std::move(work));
}

// --- the key reading restoration plans on ---

// A reading the reader serves carries its instant; without one there is
// none, or it went stale and was dropped.
bool CustodyRestore::reading_fresh() const {
  return window_ && window_->key_status_refresh().reader().key_status().fetched_at().has_value();
}

// A restore worker that finds no fresh reading can only join a fetch in the
// air, and would then plan on no reading at all, or fetch without the
// window's session and keep an unreadable answer as the reading: the
// screen would show a state the server never gave. So the runner waits
// here for the window's own read to land first.
void CustodyRestore::after_fresh_reading(std::function<void(bool fresh)> then) {
  if (!window_ || !anchor_) {
    then(false);
    return;
  }
  if (reading_fresh()) {
    then(true);
    return;
  }
  reading_waits_.push_back(std::move(then));
  if (reading_waits_.size() > 1) return;
  KeyStatusRefresh& refresh = window_->key_status_refresh();
  reading_listener_ = refresh.add_settle_listener([this](const std::string&) { reading_settled(); });
  // Without a session the refresh settles at once, and the wait ends there.
  if (!refresh.in_flight()) refresh.start_key_status_refresh();
  if (!reading_waits_.empty()) watch_reading_flight();
}

void CustodyRestore::reading_settled() {
  if (reading_waits_.empty() || !window_) return;
  if (reading_fresh()) {
    resolve_reading_waits(true);
    return;
  }
  // A voided flight settles before its re-dispatch starts: wait for that.
  if (window_->key_status_refresh().in_flight()) {
    watch_reading_flight();
    return;
  }
  resolve_reading_waits(false);
}

// A flight that joined another read ends without a settle; its end (after
// the refresh released it and started any re-dispatch) wakes the wait too.
void CustodyRestore::watch_reading_flight() {
  QThread* flight = window_ ? window_->key_status_refresh().flight_thread() : nullptr;
  if (flight == nullptr || reading_flight_ == flight) return;
  reading_flight_ = flight;
  const std::uint64_t watch = ++reading_watch_;
  auto ended = [this, watch] {
    if (watch != reading_watch_) return;
    reading_flight_ = nullptr;
    reading_settled();
  };
  QObject::connect(flight, &QThread::finished, anchor_.get(), ended, Qt::QueuedConnection);
  // Already over: its release is queued, and this look follows it.
  if (flight->isFinished()) later(ended);
}

void CustodyRestore::resolve_reading_waits(bool fresh) {
  if (reading_listener_ != 0 && window_) window_->key_status_refresh().remove_settle_listener(reading_listener_);
  reading_listener_ = 0;
  ++reading_watch_;
  reading_flight_ = nullptr;
  for (const std::function<void(bool)>& then : std::exchange(reading_waits_, {})) then(fresh);
}

// --- the restore flight ---

void CustodyRestore::refuse(const RestoreDone& done) const {
  if (done) done(restore_dispatch_refusal());
}

void CustodyRestore::dispatch_custody_restore(const std::string& of_record, std::optional<security::SecureBytes> phrase,
                                              RestoreDone done) {
  if (!window_ || !anchor_ || window_->shutdown_in_progress() || blank(of_record) ||
      !content_mode::same_account(of_record, window_->config().cache_owner_id)) {
    refuse(done);
    return;
  }
  const RestorePath path = phrase ? RestorePath::SUBMIT : RestorePath::OPEN;
  if (thread_) {
    // The other path's verdict would be painted as this one's.
    if (path_ != path) {
      refuse(done);
      return;
    }
    waiters_.push_back(std::move(done));
    return;
  }
  // Custody storage already failed at this launch's reconciliation.
  if (const std::optional<custody::ReconcileResult> reconciled = reconciliation_of_record();
      reconciled && std::holds_alternative<custody::CustodyFailure>(reconciled->outcome)) {
    refuse(done);
    return;
  }
  const std::shared_ptr<api::ElvarinClient> client = window_->ensure_client();
  if (!client) {
    refuse(done);
    return;
  }
  const std::uint64_t generation = window_->protection_generation();
  std::uint64_t boundary = 0;
  try {
    boundary = client->credential_boundary();
  } catch (...) {
    refuse(done);
    return;
  }
  // Read on the restore worker too: the host and the window outlive every
  // flight (detach waits for it).
  RestorationHost* host = &window_->restoration_host();
  MainWindow* window = window_;
  RestoreFence fence = [host, window, of_record, generation, client, boundary]() -> std::optional<std::uint64_t> {
    try {
      if (!content_mode::same_account(of_record, host->account_of_record())) return std::nullopt;
      if (window->protection_generation() != generation) return std::nullopt;
      if (client->credential_boundary() != boundary) return std::nullopt;
      return boundary;
    } catch (...) {
      return std::nullopt;
    }
  };

  std::shared_ptr<RestorationServiceBuilder> builder = window_->restoration_builder();
  // The words cross only as this constructor argument.
  auto* worker = new CustodyRestoreWorker(window_->key_status_refresh().shared_reader(), std::move(builder), of_record,
                                          fence, std::move(phrase));
  auto* thread = new QThread(window_);
  worker->moveToThread(thread);
  QObject::connect(thread, &QThread::started, worker, &CustodyRestoreWorker::run);
  handoff_worker_on_completion(worker, &CustodyRestoreWorker::finished);
  auto* bridge = new GuiCallbackBridge(
      anchor_.get(), [this, thread, fence, done](const std::any& value) { deliver(thread, fence, done, value); });
  QObject::connect(worker, &CustodyRestoreWorker::finished, bridge, &GuiCallbackBridge::succeeded_object,
                   Qt::QueuedConnection);
  // Direct: detach's wait must not depend on this thread's loop.
  QObject::connect(worker, &CustodyRestoreWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, anchor_.get(), [this, thread] { release_flight(thread); });
  thread_ = thread;
  worker_ = worker;
  path_ = path;
  restore_account_ = of_record;
  waiters_.clear();
  std::erase_if(flights_, [](const auto& flight) { return flight.first.isNull(); });
  flights_.emplace_back(thread, worker);
  thread->start();
}

void CustodyRestore::deliver(QThread* thread, const RestoreFence& fence, const RestoreDone& done,
                             const std::any& value) {
  // After a boundary scrub the waiters may already be a newer flight's.
  std::vector<RestoreDone> waiters;
  if (thread_ == thread) waiters = std::exchange(waiters_, {});
  const auto* delivered = std::any_cast<RestorationOutcome>(&value);
  RestorationOutcome outcome = delivered ? *delivered : restore_dispatch_refusal();
  bool holds = false;
  try {
    holds = fence && fence().has_value();
  } catch (...) {
    holds = false;
  }
  if (!holds) outcome = restore_dispatch_refusal();
  for (const RestoreDone& waiter : waiters) {
    if (waiter) waiter(outcome);
  }
  if (done) done(outcome);
}

void CustodyRestore::release_flight(QThread* thread) {
  if (thread != nullptr && thread != thread_) return;
  thread_ = nullptr;
  worker_ = nullptr;
  path_.reset();
  waiters_.clear();
  std::function<void()> verify = std::exchange(verify_, nullptr);
  if (thread == nullptr) {
    drop_baseline_retry();
    settings_restored_.reset();
    completed_.reset();
    verifying_owner_.reset();
    baseline_ready_ = false;
    baseline_queued_ = false;
    return;
  }
  if (verify) {
    verify();
    return;
  }
  if (baseline_ready_) {
    baseline_ready_ = false;
    baseline_queued_ = true;
    later([this] {
      if (window_ && !window_->shutdown_in_progress()) window_->start_sync(false);
    });
    return;
  }
  const std::optional<ProtectionOwner> restored = std::exchange(settings_restored_, std::nullopt);
  if (restored && restored == current_owner()) {
    window_->key_status_refresh().start_key_status_refresh();
    if (parts_) parts_->gate.refresh();
    later([this] {
      if (window_ && !window_->shutdown_in_progress()) window_->start_sync(false);
    });
  }
}

// The account-content scrub: the screen goes first, then every reference
// of the flight and its follow-ups.
void CustodyRestore::scrub_for_account_boundary() {
  if (retry_ && window_) window_->key_status_refresh().remove_settle_listener(retry_->listener);
  retry_.reset();
  // Every parked runner belongs to the account that went: each ends in a
  // refusal its screen no longer hears.
  resolve_reading_waits(false);
  if (CustodyRestoreView* view = view_) {
    view->shutdown();
    if (restore_container_ && restore_container_->layout()) restore_container_->layout()->removeWidget(view);
    view->hide();
    view->setParent(nullptr);
    view->deleteLater();
  }
  view_ = nullptr;
  owner_.reset();
  evidence_.reset();
  pairing_route_.reset();
  release_flight(nullptr);
}

}  // namespace elvarin::ui

namespace elvarin::ui {

std::unique_ptr<CustodyRestorePart> make_custody_restore_part() { return std::make_unique<CustodyRestore>(); }

}  // namespace elvarin::ui
