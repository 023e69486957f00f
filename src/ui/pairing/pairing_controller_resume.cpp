// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Start-up resume: the scan after custody reconciliation, the ordered
// resume queue with its back-off, and parking of runs nobody watches.
#include <QPointer>
#include <any>
#include <cmath>
#include <limits>

#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_internal.h"
#include "ui/pairing/pairing_controller_approver_lease.h"
#include "ui/pairing/pairing_controller_resume_jobs.h"
#include "ui/pairing/pairing_controller_resume_queue.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

bool PairingController::resume_after_reconcile(const std::string& account) {
  if (retired()) return false;
  // The first scan runs here, on the reconciliation thread.
  return request_scan(account, false);
}

bool PairingController::request_scan(const std::string& account, bool queued) {
  if (retired()) return false;
  {
    std::lock_guard lock(shared_->scan_lock);
    if (resume::admit_scan(shared_->scheduler, account) != resume::ScanAdmission::ADMITTED) return false;
  }
  const std::shared_ptr<Shared> shared = shared_;
  if (!queued) {
    const resume::ScanResult result = resume::scan_account(*shared, account);
    // Queued to the GUI thread by the connection made at construction.
    Q_EMIT scan_delivered(text(result.account), result.candidates, result.boundary, text(result.outcome));
    return true;
  }
  const QPointer<PairingController> self(this);
  const auto deliver = [self](const resume::ScanResult& result) {
    if (self)
      Q_EMIT self->scan_delivered(text(result.account), result.candidates, result.boundary, text(result.outcome));
  };
  try {
    worker_->submit([shared, account]() -> std::any { return resume::scan_account(*shared, account); },
                    [deliver](std::any value) {
                      if (const auto* result = std::any_cast<resume::ScanResult>(&value)) deliver(*result);
                    },
                    [deliver, shared, account](const QString&) {
                      deliver({account, {}, shared->read_boundary(), std::string(resume::kCleanupFailed)});
                    });
  } catch (...) {
    {
      std::lock_guard lock(shared_->scan_lock);
      shared_->scheduler.scan_state = "delivering";
    }
    Q_EMIT scan_delivered(text(account), {}, shared_->read_boundary(), text(std::string(resume::kCleanupFailed)));
    throw;
  }
  return true;
}

void PairingController::take_scan_result(const QString& account_text, const PairingResumeEntries& candidates,
                                         std::optional<std::int64_t> boundary, const QString& outcome) {
  if (retired()) return;
  const std::string account = account_text.toStdString();
  const std::optional<std::string>& bound = shared_->ports.account_id;
  const std::optional<std::int64_t> now_boundary = shared_->read_boundary();
  const bool same_boundary = now_boundary && boundary == now_boundary;
  const bool can_resume = !invalidated() && !shared_->cleanup_pending();
  bool rescan = false;
  {
    std::lock_guard lock(shared_->scan_lock);
    if ((!bound || *bound == account) && same_boundary) {
      if (outcome == QLatin1String(resume::kCleanupFailed)) {
        shared_->scheduler.failed_scan_scope = std::make_pair(bound.value_or(account), *now_boundary);
      } else if (outcome == QLatin1String(resume::kOk)) {
        shared_->scheduler.failed_scan_scope.reset();
      }
    }
    if (can_resume && outcome == QLatin1String(resume::kOk) && same_boundary) {
      PairingResumeEntries scanned;
      for (PairingResumeEntry entry : candidates) {
        if (entry.account != account) continue;
        entry.boundary = boundary;
        scanned.push_back(std::move(entry));
      }
      resume::add_candidates(shared_->scheduler, scanned);
    }
    shared_->scheduler.scan_state = "idle";
    rescan = std::exchange(shared_->scheduler.rescan, false);
  }
  if (!can_resume) return;
  try {
    if (rescan) request_scan(account, true);
  } catch (...) {
    // A refused re-scan delivered its failure; the drain below sees it.
  }
  drain_resume_queue();
}

void PairingController::drain_resume_queue() {
  if (retired()) return;
  {
    std::lock_guard lock(shared_->scan_lock);
    if (!resume::begin_drain(shared_->scheduler)) return;
  }
  try {
    run_reserved_drain();
  } catch (...) {
    // An entry that failed to start is retried by its back-off or dropped.
  }
  std::optional<std::string> deferred;
  {
    std::lock_guard lock(shared_->scan_lock);
    deferred = resume::end_drain(shared_->scheduler);
  }
  if (deferred) {
    try {
      request_scan(*deferred, true);
    } catch (...) {
      // Delivered as a failed scan.
    }
  }
  wake_for_parked();
}

void PairingController::run_reserved_drain() {
  if (invalidated() || shared_->cleanup_pending()) return;
  const std::optional<std::int64_t> boundary = shared_->read_boundary();
  const std::optional<std::string>& bound = shared_->ports.account_id;
  resume::Scheduler& scheduler = shared_->scheduler;
  const auto locked = [this](auto&& call) {
    std::lock_guard lock(shared_->scan_lock);
    return call();
  };
  const bool blocked = locked([&] {
    const auto scope = scheduler.failed_scan_scope;
    if (!scope) return false;
    if (boundary && scope->second == *boundary && (!bound || scope->first == *bound)) return true;
    scheduler.failed_scan_scope.reset();
    return false;
  });
  if (blocked) return;
  const double now = shared_->now();

  // Cancellations first; several may be in flight together.
  for (const PairingResumeEntry& entry : locked([&] { return scheduler.pending; })) {
    if (entry.role != resume::kCancel) continue;
    if (entry.boundary != boundary) {
      locked([&] { resume::remove_entry(scheduler, entry); });
      continue;
    }
    const bool skip = locked(
        [&] { return scheduler.in_flight.contains(entry) || resume::parked_until_later(scheduler, entry, now); });
    if (skip) continue;
    if (!locked([&] { return resume::reserve(scheduler, entry); })) return;
    cancel_stale_session(entry);
  }
  if (run_ || locked([&] { return !scheduler.in_flight.empty(); })) return;

  // Then one run at a time.
  for (const PairingResumeEntry& entry : locked([&] { return scheduler.pending; })) {
    if (entry.boundary != boundary) {
      locked([&] { resume::remove_entry(scheduler, entry); });
      continue;
    }
    if (locked([&] { return resume::parked_until_later(scheduler, resume::key_of(entry), now); })) continue;
    if (entry.role != resume::kNewDevice && entry.role != resume::kApprover) return;
    if (!locked([&] { return resume::reserve(scheduler, entry); })) return;
    if (resume_entry(entry)) return;
  }
}

bool PairingController::resume_entry(const PairingResumeEntry& entry) {
  const PairingResumeEntry key = resume::key_of(entry);
  const PairingControllerPorts& ports = shared_->ports;
  const bool approver = entry.role == resume::kApprover;
  if (!approver && entry.role != resume::kNewDevice) return false;
  if (retired() || invalidated() || local_only() || shared_->cleanup_pending()) return false;
  const std::optional<std::int64_t> boundary = shared_->read_boundary();
  if (!entry.boundary || boundary != entry.boundary || run_) return false;
  if (ports.account_id && *ports.account_id != entry.account) return false;
  if (approver && (!ports.approver_session_factory || !ports.approver_secrets || !ports.approver_relay_client ||
                   !ports.approver_custody)) {
    return false;
  }
  {
    std::lock_guard lock(shared_->scan_lock);
    if (shared_->scheduler.parked_once.contains(key) || shared_->scheduler.in_flight.contains(key)) return false;
    shared_->scheduler.in_flight.insert(key);
    shared_->scheduler.active_resume_key = key;
  }
  const bool started = approver ? start_resumed_approver(entry) : start_run(entry.account, entry.session_id, "startup");
  if (started) {
    std::lock_guard lock(shared_->scan_lock);
    resume::forget_parking(shared_->scheduler, key);
    return true;
  }
  const bool still_valid = !invalidated() && shared_->read_boundary() == entry.boundary;
  if (still_valid) {
    std::lock_guard lock(shared_->scan_lock);
    resume::put_back(shared_->scheduler, entry);
  }
  complete_resume_key(key, still_valid);
  return false;
}

bool PairingController::start_resumed_approver(const PairingResumeEntry& entry) {
  auto lease =
      std::make_shared<ApproverLease>(np::ApproverOperationGuard{shared_->guard.acquire, shared_->guard.release});
  const std::optional<std::uint64_t> token = lease->acquire(entry.account, "pairing");
  if (!token) return false;
  const std::shared_ptr<ApproverRun> run = make_approver_run(entry.account, entry.boundary, {});
  run->lease = lease;
  run->token = token;
  run->origin = "startup";
  const std::shared_ptr<Shared> shared = shared_;
  const std::shared_ptr<np::ApproverGateIssuer> issuer = approver_issuer();
  const std::string session_id = entry.session_id;
  const auto stale = [shared, run] {
    return shared->local_only.load() || shared->invalidated.load() || shared->cleanup_pending() ||
           run->stopped.load() || shared->read_boundary() != run->boundary;
  };
  submit_approver(
      run,
      [shared, run, issuer, session_id, stale]() -> std::optional<np::ApproverUpdate> {
        if (stale()) return std::nullopt;
        std::shared_ptr<ApproverCeremony> ceremony = shared->ports.approver_session_factory(
            run->approver_relay,
            ApproverCeremonyPorts{issuer, run->lease->operation_guard(), [shared] { return shared->read_boundary(); }});
        run->set_ceremony(ceremony);
        if (stale()) {
          ceremony->request_local_cleanup();
          return std::nullopt;
        }
        // A pre-posted row ends as cancelled; a posted one is reconciled.
        return ceremony->resume(run->account, session_id);
      },
      false);
  return true;
}

void PairingController::cancel_stale_session(const PairingResumeEntry& entry) {
  {
    std::lock_guard lock(shared_->scan_lock);
    shared_->scheduler.in_flight.insert(entry);
  }
  const std::shared_ptr<Shared> shared = shared_;
  const QPointer<PairingController> self(this);
  const auto completed = [self, shared, entry](bool lease_lost) {
    if (!self) return;
    const bool retry = lease_lost && resume::cancellation_admitted(*shared, entry);
    {
      std::lock_guard lock(shared->scan_lock);
      if (!shared->scheduler.in_flight.contains(entry)) return;
      if (retry) {
        resume::put_back(shared->scheduler, entry);
      } else {
        resume::forget_parking(shared->scheduler, entry);
      }
    }
    self->complete_resume_key(entry, retry);
  };
  try {
    worker_->submit([shared, entry]() -> std::any { return !resume::cancel_stale(*shared, entry); },
                    [completed](std::any value) {
                      const bool* lost = std::any_cast<bool>(&value);
                      completed(lost != nullptr && *lost);
                    },
                    [completed](const QString&) { completed(false); });
  } catch (...) {
    completed(false);
  }
}

void PairingController::complete_resume_key(const std::optional<PairingResumeEntry>& key, bool retry) {
  resume::Completion completion;
  {
    std::lock_guard lock(shared_->scan_lock);
    completion = resume::complete(shared_->scheduler, key, retry, shared_->now());
  }
  if (completion.drain_soon) schedule_resume_drain();
  if (completion.retry_after) wake_for_parked();
}

std::optional<PairingResumeEntry> PairingController::take_active_resume_key() {
  std::lock_guard lock(shared_->scan_lock);
  return std::exchange(shared_->scheduler.active_resume_key, std::nullopt);
}

void PairingController::park_run(const RunPtr& run) {
  if (!run || run != run_ || run->stopped || run->origin != "startup") return;
  {
    std::lock_guard lock(shared_->scan_lock);
    resume::park_active(shared_->scheduler);
  }
  // Nothing durable changes: the next launch's scan finds the session again.
  if (!run->approver()) {
    if (const auto session = run->session()) session->release_transient();
  }
  release(run);
}

void PairingController::clear_scheduler() {
  {
    std::lock_guard lock(shared_->scan_lock);
    resume::clear(shared_->scheduler);
  }
  if (parked_wake_) parked_wake_->stop();
}

void PairingController::wake_for_parked() {
  if (retired() || invalidated()) return;
  // The earliest retry time among the entries still waiting.
  double due = std::numeric_limits<double>::infinity();
  {
    std::lock_guard lock(shared_->scan_lock);
    const resume::Scheduler& scheduler = shared_->scheduler;
    for (const PairingResumeEntry& entry : scheduler.pending) {
      const auto parked = scheduler.parked.find(resume::key_of(entry));
      if (parked != scheduler.parked.end()) due = std::min(due, parked->second);
    }
  }
  if (!std::isfinite(due)) {
    if (parked_wake_) parked_wake_->stop();
    return;
  }
  if (!parked_wake_) parked_wake_ = shared_->ports.timers([this] { drain_resume_queue(); }, this);
  const double wait = std::max(0.0, due - shared_->now());
  parked_wake_->start(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(wait * 1000.0)) + 1));
}

}  // namespace elvarin::ui
