// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/wire/content/sealing_records.h"
#include "api_errors/api_error.h"
#include "core/clock.h"

namespace elvarin::sealing {

// Object batches posted per run, transient retries per run (shared by all
// its requests), objects per batch, listed objects accepted.
inline constexpr int MAX_PASSES = 10;
inline constexpr int MAX_RETRIES = 3;
inline constexpr std::size_t BATCH_SIZE = 25;
inline constexpr std::size_t kMaxListedRemaining = 500;

// The whole transport of a repair run. Both operations raise the backend's
// api::ElvarinAPIError types for refusals (api::SealingIncompleteError, or
// any error with code or conflict reason "sealing_incomplete", while
// objects remain) and core::ValueError for answers they cannot read.
class SealingRepairClient {
 public:
  virtual ~SealingRepairClient() = default;
  // Returns once the account is sealed.
  virtual void seal_account(std::optional<std::uint64_t> credential_boundary) = 0;
  virtual api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects,
                                                std::optional<std::uint64_t> credential_boundary) = 0;
};

enum class RepairStatus {
  COMPLETE,                      // "complete": the seal request succeeded
  NOT_STARTED,                   // "not_started"
  ORGANISATION_CONTENT_BLOCKED,  // "organisation_content_blocked"
  GATE_CLOSED,                   // "gate_closed"
  INVALID_REQUEST,               // "invalid_request"
  ACCOUNT_CHANGED,               // "account_changed"
  UNRESOLVED,                    // "unresolved"
};

// Why an unresolved run stopped.
enum class RepairReason {
  TERMINAL_BATCH,       // "terminal_batch"
  PASS_LIMIT,           // "pass_limit"
  RETRY_LIMIT,          // "retry_limit"
  MALFORMED_REMAINING,  // "malformed_remaining"
  EMPTY_REMAINING,      // "empty_remaining"
  INVALID_RESPONSE,     // "invalid_response"
  REQUEST_FAILED,       // "request_failed"
  REENUMERATE,          // "reenumerate"
};

std::string_view to_token(RepairStatus status) noexcept;
std::string_view to_token(RepairReason reason) noexcept;

struct TerminalOutcomeCount {
  std::string outcome;
  std::optional<std::string> reason;
  std::int64_t count = 0;
  friend bool operator==(const TerminalOutcomeCount&, const TerminalOutcomeCount&) = default;
};

struct SealingRepairResult {
  RepairStatus status = RepairStatus::UNRESOLVED;
  std::optional<RepairReason> reason;
  int passes_used = 0;
  int retries_used = 0;
  // From the last sealing_incomplete refusal of the run; none is absent, never zero.
  std::optional<std::int64_t> remaining_total;
  std::optional<std::int64_t> remaining_enumerated;
  // Sorted by outcome, then reason (none as empty text).
  std::vector<TerminalOutcomeCount> terminal_outcomes;
  double elapsed_seconds = 0.0;
  double slept_seconds = 0.0;
  std::optional<std::string> error_code;
  // Server objects: left out of the printed form.
  std::optional<api::SealingObject> offending_entry;
  std::vector<api::SealingObject> rejected_entries;

  // max(0, remaining_total - remaining_enumerated), or none.
  std::optional<std::int64_t> remaining_gap() const;
};

// Status, reason, counts and error code; never the entries.
std::ostream& operator<<(std::ostream& out, const SealingRepairResult& result);

struct SealingRepairOptions {
  // The current credential boundary, or none.
  std::function<std::optional<std::uint64_t>()> credential_boundary;
  const core::MonotonicClock* clock = nullptr;  // the system clock when null
  // Blocks for the given time; may throw to cancel the run.
  std::function<void(api::Seconds)> sleep;
  // (distinct objects sealed so far in this run, remaining total or none).
  std::function<void(std::int64_t sealed, std::optional<std::int64_t> remaining_total)> on_pass;
};

// One bounded, synchronous repair run over the server's enumeration of the
// objects still in plaintext: seal them in batches, re-enumerate after
// progress, end with a closed result. Only a successful seal request proves
// completion. Holds no state between runs and writes no diagnostics.
//
// Thread: the caller's; a run owns all its state.
class SealingRepair {
 public:
  // core::TypeError "A sealing repair needs a client, a boundary reader and a
  // sleep." without them. The client must outlive the repair.
  SealingRepair(SealingRepairClient& client, SealingRepairOptions options);

  // A fresh run. Network failures and anything the sleep, the boundary
  // reader or the transport raise beyond the classified refusals propagate
  // unchanged.
  SealingRepairResult run(bool enumerate_only = false);

 private:
  SealingRepairClient& client_;
  SealingRepairOptions options_;
};

}  // namespace elvarin::sealing
