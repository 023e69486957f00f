// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_resume_jobs.h"

#include <variant>

#include "pairing/approver/approver_secrets.h"
#include "pairing/relay/relay_timing.h"
#include "ui/pairing/pairing_controller_resume_queue.h"
#include "ui/pairing/pairing_controller_resume_scan.h"
#include "ui/pairing/single_attempt_relay.h"

namespace elvarin::ui::resume {

namespace np = ::elvarin::pairing;
using np::RowPhase;

namespace {

// One attempt, at most five seconds: a local end never waits on the relay.
np::PollBackoff single_attempt() { return np::PollBackoff(1, 1.0, 2.0, 5.0); }

bool bound_to(const PairingController::Shared& shared, const std::string& account) {
  return !shared.ports.account_id || *shared.ports.account_id == account;
}

std::shared_ptr<NewDeviceCeremony> local_ceremony(PairingController::Shared& shared,
                                                  std::shared_ptr<SingleAttemptRelay>* relay = nullptr) {
  auto wrapper = std::make_shared<SingleAttemptRelay>(shared.ports.relay_client);
  if (relay != nullptr) *relay = wrapper;
  return shared.ports.session_factory(wrapper, single_attempt());
}

PairingResumeEntries new_device_entries(PairingController::Shared& shared, const std::string& account,
                                        std::optional<std::int64_t> boundary) {
  if (shared.invalidated.load() || !bound_to(shared, account)) return {};
  shared.add_account(account);
  if (!boundary || !shared.ports.secrets->account(account)) return {};
  // Resuming reads only the store; invalidating ends the session locally.
  const auto end_locally = [&](const std::string& session_id) {
    const std::shared_ptr<NewDeviceCeremony> ceremony = local_ceremony(shared);
    ceremony->resume(account, session_id);
    ceremony->invalidate();
  };
  const NewDeviceScan found = scan_new_device_sessions(shared.ports.secrets, account, end_locally);
  if (found.cancellations.empty() && found.candidates.empty()) return {};
  if (shared.invalidated.load() || shared.read_boundary() != boundary) return {};
  PairingResumeEntries entries;
  for (const std::string& session : found.cancellations)
    entries.push_back({account, std::string(kCancel), session, boundary});
  for (const std::string& session : found.candidates)
    entries.push_back({account, std::string(kNewDevice), session, boundary});
  return entries;
}

PairingResumeEntries approver_entries(PairingController::Shared& shared, const std::string& account,
                                      std::optional<std::int64_t> boundary) {
  const PairingControllerPorts& ports = shared.ports;
  if (!ports.approver_session_factory || !ports.approver_secrets || !ports.approver_relay_client ||
      !ports.approver_custody || shared.invalidated.load() || shared.local_only.load() || shared.cleanup_pending() ||
      !bound_to(shared, account) || !boundary) {
    return {};
  }
  PairingResumeEntries entries;
  for (const np::ApproverScanEntry& listed : ports.approver_secrets->rows(account)) {
    if (const auto* uncertain = std::get_if<np::ApproverUncertain>(&listed)) {
      // A crash's unreadable row would keep every later readiness busy:
      // it ends here as a wipe ends it (its tombstone keeps the evidence).
      try {
        ports.approver_secrets->retire_uncertain(account, uncertain->session_id);
      } catch (...) {
        // Left for the next scan.
      }
      continue;
    }
    const auto* row = std::get_if<np::ApproverRow>(&listed);
    if (row == nullptr) continue;
    if (np::is_pre_posted(row->phase) || row->phase == np::ApproverState::POSTED)
      entries.push_back({account, std::string(kApprover), row->session_id, boundary});
  }
  return entries;
}

}  // namespace

ScanResult scan_account(PairingController::Shared& shared, const std::string& account) {
  ScanResult result{account, {}, std::nullopt, std::string(kOk)};
  std::optional<std::uint64_t> lease;
  try {
    result.boundary = shared.read_boundary();
    if (shared.retired.load() || shared.invalidated.load() || !bound_to(shared, account)) {
      result.outcome = kInvalidated;
    } else if (shared.cleanup_pending()) {
      result.outcome = kCleanupFailed;
    } else {
      lease = shared.guard.acquire(account, "pairing");
      if (!lease) {
        result.outcome = kSkippedLease;
      } else {
        if (shared.ports.approver_secrets) shared.ports.approver_secrets->complete_pending_cleanup();
        result.candidates = new_device_entries(shared, account, result.boundary);
        const PairingResumeEntries approver = approver_entries(shared, account, result.boundary);
        result.candidates.insert(result.candidates.end(), approver.begin(), approver.end());
      }
      if (shared.invalidated.load() || shared.read_boundary() != result.boundary) {
        result.candidates.clear();
        result.outcome = kInvalidated;
      }
    }
  } catch (...) {
    result.candidates.clear();
    result.outcome = kCleanupFailed;
  }
  if (lease) {
    try {
      shared.guard.release(account, *lease);
    } catch (...) {
      // The guard forgets a lease it cannot take back with its account.
    }
  }
  std::lock_guard lock(shared.scan_lock);
  shared.scheduler.scan_state = "delivering";
  return result;
}

bool cancellation_admitted(PairingController::Shared& shared, const PairingResumeEntry& entry) {
  const std::optional<std::int64_t> boundary = shared.read_boundary();
  return boundary && boundary == entry.boundary && !shared.invalidated.load() && !shared.local_only.load() &&
         !shared.cleanup_pending();
}

bool cancel_stale(PairingController::Shared& shared, const PairingResumeEntry& entry) {
  const std::optional<std::uint64_t> lease = shared.guard.acquire(entry.account, "pairing");
  if (!lease) return false;
  struct Release {
    PairingController::Shared& shared;
    const std::string& account;
    std::uint64_t lease;
    ~Release() {
      try {
        shared.guard.release(account, lease);
      } catch (...) {
        // As above: nothing of this cancellation holds it any more.
      }
    }
  } release{shared, entry.account, *lease};
  const std::optional<np::PairingCatalogueRow> row = shared.ports.secrets->read_row(entry.account, entry.session_id);
  if (!row || row->secrets_deleted || row->phase == RowPhase::CORRUPT || row->phase == RowPhase::TERMINAL ||
      row->phase == RowPhase::INSTALLED) {
    return true;
  }
  const bool live = (row->phase == RowPhase::CREATED || row->phase == RowPhase::AWAITING_APPROVER ||
                     row->phase == RowPhase::OPENED || row->phase == RowPhase::COMPARE) &&
                    guard_counts_active(shared.ports.secrets, entry.account, entry.session_id);
  std::shared_ptr<SingleAttemptRelay> relay;
  const std::shared_ptr<NewDeviceCeremony> ceremony = local_ceremony(shared, &relay);
  const bool before = live && cancellation_admitted(shared, entry);
  try {
    ceremony->resume(entry.account, entry.session_id);
    if (before && cancellation_admitted(shared, entry)) {
      ceremony->cancel();
      if (!relay->deleted() && cancellation_admitted(shared, entry)) {
        try {
          relay->stop_participation(entry.session_id);
        } catch (...) {
          // The relay ends the session at its deadline anyway.
        }
      }
    }
  } catch (...) {
    ceremony->invalidate();
    throw;
  }
  ceremony->invalidate();
  return true;
}

}  // namespace elvarin::ui::resume
