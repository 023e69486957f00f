// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sealing/custody_journal.h"

namespace elvarin::sealing {

enum class JournalStateKind { LOADING, LOADED, EMPTY, UNAVAILABLE };
std::string_view to_token(JournalStateKind kind) noexcept;

struct JournalState {
  JournalStateKind kind = JournalStateKind::LOADING;
  std::optional<JournalReason> reason;

  static JournalState loading() { return {JournalStateKind::LOADING, std::nullopt}; }
  static JournalState loaded() { return {JournalStateKind::LOADED, std::nullopt}; }
  static JournalState empty() { return {JournalStateKind::EMPTY, std::nullopt}; }
  static JournalState unavailable(JournalReason reason) { return {JournalStateKind::UNAVAILABLE, reason}; }
  friend bool operator==(const JournalState&, const JournalState&) = default;
};

// Copy keys, a time text and the key generation; no wire identifier. The
// ordinal is this model's own counter.
struct JournalRow {
  std::string_view event_key;
  std::string_view custodian_key;
  std::string timestamp;
  std::int64_t generation = 0;
  std::int64_t ordinal = 0;
  friend bool operator==(const JournalRow&, const JournalRow&) = default;
};

// One load the GUI thread began and a worker must run.
struct JournalRequest {
  std::int64_t generation = 0;
  std::optional<std::string> cursor;
  bool replacing = false;
  friend bool operator==(const JournalRequest&, const JournalRequest&) = default;
};

// A load the Retry-After gate refused; no request is sent.
struct JournalGated {
  double remaining_seconds = 0;
};

struct JournalOutcome {
  std::optional<CryptoEventPage> page;
  std::optional<JournalReason> reason;
  std::optional<double> retry_after;
  bool lost_boundary = false;

  static JournalOutcome loaded(CryptoEventPage page) { return {std::move(page), std::nullopt, std::nullopt, false}; }
  static JournalOutcome refused(JournalReason reason, std::optional<double> retry_after = std::nullopt) {
    return {std::nullopt, reason, retry_after, false};
  }
  static JournalOutcome boundary_lost() { return {std::nullopt, JournalReason::SIGN_IN_NEEDED, std::nullopt, true}; }
};

using JournalLoad = std::variant<JournalRequest, JournalGated>;

// The copy key to render for a state, none for loaded (render the rows).
// core::ValueError for unavailable without a reason.
std::optional<std::string_view> state_copy_key(const JournalState& state);

// One journal screen. Synchronous; GUI thread only. The generation makes
// results of superseded requests harmless.
class CustodyJournalModel {
 public:
  using Clock = std::function<double()>;  // monotonic seconds

  explicit CustodyJournalModel(Clock now = {}, int page_limit = PAGE_BOUND);

  const JournalState& state() const noexcept { return state_; }
  std::vector<JournalRow> rows() const { return rows_; }
  std::optional<std::string_view> trailing_notice() const noexcept { return notice_; }
  int pages_loaded() const noexcept { return pages_; }
  std::int64_t generation() const noexcept { return generation_; }
  bool is_loading() const noexcept { return loading_; }
  bool can_load_more() const;

  JournalLoad load() { return begin(); }
  JournalLoad refresh() { return begin(); }
  std::optional<JournalRequest> load_more();
  // core::ValueError for an outcome with neither page nor reason.
  void apply(const JournalRequest& request, const JournalOutcome& outcome);
  void apply_boundary_lost();

 private:
  JournalLoad begin();
  std::optional<double> gate_remaining() const;
  void reset_pages();
  void apply_page(const JournalRequest& request, const CryptoEventPage& page);
  void refuse(const JournalRequest& request, JournalReason reason, std::optional<double> retry_after);

  Clock now_;
  int page_limit_;
  JournalState state_;
  std::vector<JournalRow> rows_;
  std::optional<std::string_view> notice_;
  std::optional<std::string> cursor_;
  int pages_ = 0;
  bool bound_hit_ = false;
  std::set<std::string> seen_;
  std::optional<std::string> account_;
  bool loading_ = false;
  std::int64_t generation_ = 0;
  std::int64_t next_ordinal_ = 0;
  std::optional<double> gate_until_;
};

// The worker's side of one request: the outcome to hand back to apply.
JournalOutcome run_journal_request(CryptoEventsClient& client, const JournalRequest& request);

}  // namespace elvarin::sealing
