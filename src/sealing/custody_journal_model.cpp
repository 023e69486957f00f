// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/custody_journal_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/error.h"

namespace elvarin::sealing {
namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string_view to_token(JournalStateKind kind) noexcept {
  switch (kind) {
    case JournalStateKind::LOADING:
      return "loading";
    case JournalStateKind::LOADED:
      return "loaded";
    case JournalStateKind::EMPTY:
      return "empty";
    case JournalStateKind::UNAVAILABLE:
      return "unavailable";
  }
  return "invalid";
}

std::optional<std::string_view> state_copy_key(const JournalState& state) {
  switch (state.kind) {
    case JournalStateKind::LOADING:
      return LOADING_COPY_KEY;
    case JournalStateKind::EMPTY:
      return EMPTY_BODY_COPY_KEY;
    case JournalStateKind::UNAVAILABLE:
      if (!state.reason) throw core::ValueError("An unavailable journal state needs a reason.");
      return reason_copy_key(*state.reason);
    case JournalStateKind::LOADED:
      return std::nullopt;
  }
  // Never a blank screen for a state this build does not know.
  throw core::ValueError("Unknown journal state.");
}

CustodyJournalModel::CustodyJournalModel(Clock now, int page_limit)
    : now_(now ? std::move(now) : Clock(steady_seconds)), page_limit_(page_limit) {}

std::optional<double> CustodyJournalModel::gate_remaining() const {
  if (!gate_until_) return std::nullopt;
  const double remaining = *gate_until_ - now_();
  if (remaining > 0) return remaining;
  return std::nullopt;
}

bool CustodyJournalModel::can_load_more() const {
  return state_.kind == JournalStateKind::LOADED && cursor_.has_value() && !loading_ && !bound_hit_ &&
         !gate_remaining();
}

void CustodyJournalModel::reset_pages() {
  rows_.clear();
  notice_.reset();
  cursor_.reset();
  pages_ = 0;
  bound_hit_ = false;
  seen_.clear();
  account_.reset();
  loading_ = false;
}

JournalLoad CustodyJournalModel::begin() {
  if (const std::optional<double> remaining = gate_remaining()) return JournalGated{*remaining};
  reset_pages();
  state_ = JournalState::loading();
  loading_ = true;
  ++generation_;
  return JournalRequest{generation_, std::nullopt, true};
}

std::optional<JournalRequest> CustodyJournalModel::load_more() {
  if (!can_load_more() || !cursor_) return std::nullopt;
  loading_ = true;
  return JournalRequest{generation_, cursor_, false};
}

void CustodyJournalModel::apply(const JournalRequest& request, const JournalOutcome& outcome) {
  if (request.generation != generation_) return;  // superseded by a refresh
  if (outcome.lost_boundary) {
    apply_boundary_lost();
  } else if (outcome.page) {
    apply_page(request, *outcome.page);
  } else if (outcome.reason) {
    refuse(request, *outcome.reason, outcome.retry_after);
  } else {
    throw core::ValueError("A journal outcome needs a page or a reason.");
  }
}

void CustodyJournalModel::apply_boundary_lost() {
  reset_pages();
  ++generation_;
  state_ = JournalState::unavailable(JournalReason::SIGN_IN_NEEDED);
}

void CustodyJournalModel::apply_page(const JournalRequest& request, const CryptoEventPage& page) {
  std::vector<UtcInstant> times;
  if (!page.events.empty()) {
    const std::string& account = page.events.front().account_id;
    const bool one_account = std::all_of(page.events.begin(), page.events.end(),
                                         [&](const CryptoEvent& event) { return event.account_id == account; });
    if (!one_account || (account_ && *account_ != account)) {
      refuse(request, JournalReason::RESPONSE_UNREADABLE, std::nullopt);
      return;
    }
    for (const CryptoEvent& event : page.events) {
      const std::optional<UtcInstant> time = parse_occurred_at(event.occurred_at);
      if (!time) {
        refuse(request, JournalReason::RESPONSE_UNREADABLE, std::nullopt);
        return;
      }
      times.push_back(*time);
    }
    account_ = account;
  }
  if (request.replacing) rows_.clear();
  notice_.reset();
  for (std::size_t i = 0; i < page.events.size(); ++i) {
    const CryptoEvent& event = page.events[i];
    if (!seen_.insert(event.event_id).second) continue;
    rows_.push_back(JournalRow{event_copy_key(event.event_type), custodian_copy_key(event.custodian_class),
                               format_occurred_at(times[i]), event.generation, ++next_ordinal_});
  }
  ++pages_;
  cursor_ = page.next_cursor;
  if (pages_ >= page_limit_) {
    bound_hit_ = true;
    cursor_.reset();
    notice_ = PAGE_BOUND_COPY_KEY;
  }
  state_ = (!rows_.empty() || cursor_) ? JournalState::loaded() : JournalState::empty();
  loading_ = false;
}

void CustodyJournalModel::refuse(const JournalRequest& request, JournalReason reason,
                                 std::optional<double> retry_after) {
  // A first page cannot carry a stale cursor: the server misread it.
  if (reason == JournalReason::CURSOR_REJECTED && !request.cursor) reason = JournalReason::RESPONSE_UNREADABLE;
  if (reason == JournalReason::RATE_LIMITED && retry_after && std::isfinite(*retry_after) && *retry_after > 0) {
    gate_until_ = now_() + std::min(*retry_after, MAX_RETRY_GATE_SECONDS);
  }
  loading_ = false;
  if (request.replacing || rows_.empty() || reason == JournalReason::SIGN_IN_NEEDED) {
    rows_.clear();
    cursor_.reset();
    notice_.reset();
    state_ = JournalState::unavailable(reason);
    return;
  }
  if (reason != JournalReason::RATE_LIMITED) cursor_.reset();  // show-more returns after the gate
  notice_ = reason_copy_key(reason);
  state_ = JournalState::loaded();
}

JournalOutcome run_journal_request(CryptoEventsClient& client, const JournalRequest& request) {
  try {
    return JournalOutcome::loaded(client.fetch_page(request.cursor));
  } catch (const CryptoEventsBoundaryChanged&) {
    return JournalOutcome::boundary_lost();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    return JournalOutcome::refused(reason_for_error(error), retry_after_for_error(error));
  }
}

}  // namespace elvarin::sealing
