// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The deny-all walk of the pending pairing coordinator: the pre-refresh,
// one stop per waiting row, and the single outcome that ends it.
#include <array>

#include "core/diagnostics/log_value.h"
#include "pairing/discovery/pending_pairing_coordinator.h"  // IWYU pragma: associated
#include "pairing/relay/relay_refusal.h"

namespace elvarin::pairing {
namespace {

int status_of(const std::exception_ptr& error) noexcept {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const PairingRelayRefusal& refusal) {
    return refusal.status();
  } catch (...) {
    return 0;
  }
}

}  // namespace

void PendingPairingCoordinator::refreshed(Settlement& settlement) {
  if (settlement.error || !settlement.answered) {
    if (settlement.error) book_failure(settlement.error);
    abort();
    reconcile();
    return;
  }
  next_row_ = 0;
  tally_ = DenyOutcome{};
  delete_next();
}

void PendingPairingCoordinator::delete_next() {
  while (next_row_ < rows_.size()) {
    const auto& row = rows_[next_row_];
    if (is_terminal(row.state)) {
      ++next_row_;
    } else if (row.account_id != account_) {
      ++tally_.failed;
      ++next_row_;
    } else if (row.transfer_posted_at || row.transfer) {
      ++tally_.already_transferred;
      ++next_row_;
    } else {
      request(
          [id = row.session_id](PairingRelayClient& relay) {
            relay.stop_participation(id);
            return PendingSessions{};
          },
          &PendingPairingCoordinator::deleted, false);
      return;
    }
  }
  complete(tally_);
}

void PendingPairingCoordinator::deleted(Settlement& settlement) {
  if (settlement.error) {
    book_failure(settlement.error);
    ++tally_.failed;
    if (status_of(settlement.error) == 429) {
      for (std::size_t i = next_row_ + 1; i < rows_.size(); ++i)
        if (!is_terminal(rows_[i].state)) ++tally_.failed;
      complete(tally_);
      return;
    }
  } else if (!settlement.answered) {
    abort();
    reconcile();
    return;
  } else {
    ++tally_.cancelled;
  }
  ++next_row_;
  delete_next();
}

void PendingPairingCoordinator::complete(const DenyOutcome& outcome) {
  denying_ = false;
  denial_token_.reset();
  pending_ids_.clear();
  rows_.clear();
  publish(false);
  const std::array<core::diagnostics::LogField, 3> fields = {{{"cancelled", outcome.cancelled},
                                                              {"failed", outcome.failed},
                                                              {"already_transferred", outcome.already_transferred}}};
  ports_.logger("pairing.deny_all", fields);
  if (denial_finished_) denial_finished_(outcome);
  reconcile();
}

void PendingPairingCoordinator::finish_early(DenyOutcome outcome) {
  denying_ = false;
  denial_token_.reset();
  pending_ids_.clear();
  rows_.clear();
  publish(false);
  if (denial_finished_) denial_finished_(outcome);
  reconcile();
}

void PendingPairingCoordinator::abort(const std::optional<Token>& bound) {
  if (!denying_ || (bound && denial_token_ != *bound)) return;
  denying_ = false;
  denial_token_.reset();
  rows_.clear();
  sync_mirror();
  DenyOutcome aborted;
  aborted.aborted = true;
  if (denial_finished_) denial_finished_(aborted);
}

void PendingPairingCoordinator::deny_all() {
  if (denying_) return;
  DenyOutcome at_once;
  if (!exposed()) {
    at_once.aborted = true;
  } else if (now() < deny_retry_deadline_) {
    at_once.blocked_by_retry_after = true;
  } else {
    denying_ = true;
    denial_token_ = token();
    tally_ = DenyOutcome{};
    rows_.clear();
    publish(false);
    cancel_wake();
    sync_mirror();
    if (!flight_) start_list();
    return;
  }
  if (denial_finished_) denial_finished_(at_once);
}

}  // namespace elvarin::pairing
