// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "api/wire/content/sealing_records.h"
#include "api_errors/api_error.h"
#include "core/clock.h"
#include "core/json/json.h"
#include "custody/custody_vocabulary.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"

namespace elvarin::sealing {

// Why a stage is unknown or confirmationPending. The tokens are copy-key
// suffixes.
enum class TransitionFault {
  OFFLINE,              // "offline"
  SIGN_IN_NEEDED,       // "signInNeeded"
  SERVER_UNAVAILABLE,   // "serverUnavailable"
  RESPONSE_UNREADABLE,  // "responseUnreadable"
  NOT_STARTED_REFUSED,  // "notStartedRefused"
  NOT_READY_YET,        // "notReadyYet"
  ACCOUNT_UNAVAILABLE,  // "accountUnavailable"
  SEALING_INELIGIBLE,   // "sealingIneligible"
};

// The stages of an account's way to sealed storage, in this order. Only
// the five ranked kinds are confirmed server stages and can become the
// floor; the others are shown only.
enum class StageKind {
  UNAVAILABLE,           // "unavailable", rank 0
  NOT_STARTED,           // "notStarted", rank 1
  STARTING_IN_PROGRESS,  // "startingInProgress"
  MIGRATING,             // "migrating", rank 2
  SEALING_IN_PROGRESS,   // "sealingInProgress"
  SEALED,                // "sealed", rank 3
  READY_IN_PROGRESS,     // "readyInProgress"
  V2_READY,              // "v2Ready", rank 4
  UPGRADE_REQUIRED,      // "upgradeRequired"
  UNKNOWN,               // "unknown", always with a fault
  CONFIRMATION_PENDING,  // "confirmationPending"
};

std::string_view to_token(TransitionFault fault) noexcept;
std::string_view to_token(StageKind kind) noexcept;
// The rank of a confirmed kind; none for a display-only kind.
std::optional<int> stage_rank(StageKind kind) noexcept;

struct TransitionStage {
  StageKind kind = StageKind::UNAVAILABLE;
  // The server's count of objects still in plaintext; only with migrating
  // read from a sealing_incomplete refusal.
  std::optional<std::int64_t> remaining_total;
  std::optional<TransitionFault> fault;
  std::optional<double> retry_after;  // seconds

  friend bool operator==(const TransitionStage&, const TransitionStage&) = default;
};

// "migrating (remaining 7)", "unknown/offline (retry after 60)".
std::ostream& operator<<(std::ostream& out, const TransitionStage& stage);

// Sealing POSTs allowed per account in any sliding window.
inline constexpr std::size_t kSealingPostLimit = 30;
inline constexpr double kSealingPostWindowSeconds = 60.0;
// The block after a 429 that named no usable Retry-After.
inline constexpr double kSealingDefaultDeferSeconds = 60.0;

// The non-blocking per-account budget every sealing POST claims from
// (transitions and repair batches alike). Keys are account ids, never
// credentials. Thread: any; one lock, never held across a call out.
class SealingPostBudget {
 public:
  // `clock` must outlive the budget.
  explicit SealingPostBudget(const core::MonotonicClock& clock = core::system_monotonic_clock()) : clock_(clock) {}

  // Seconds to wait; 0 reserves one POST, a positive delay reserves nothing
  // and the caller must not post.
  double claim(const std::string& key);
  // After a 429: blocks the key until at least now + seconds; absent,
  // non-finite or negative seconds count as 60.
  void defer(const std::string& key, std::optional<double> seconds);

 private:
  struct Bucket {
    std::deque<double> granted;
    double blocked_until = 0.0;
  };
  double now() const;

  const core::MonotonicClock& clock_;
  std::mutex mutex_;
  std::map<std::string, Bucket> buckets_;
};

// The process-wide budget: the default of every transition.
extern const std::shared_ptr<SealingPostBudget> SHARED_SEALING_POST_BUDGET;

// What a transition needs of the backend client; every call is fenced to
// the given boundary. Backend refusals are api::ElvarinAPIError types,
// unreadable answers core::ValueError, transport failures net::TransportError
// (or core::OSError). KeyRoutesSealingClient is the client's adapter.
class SealingTransitionClient {
 public:
  virtual ~SealingTransitionClient() = default;
  virtual std::uint64_t credential_boundary() = 0;
  virtual core::json::Value fetch_content_mode(std::uint64_t boundary) = 0;
  virtual core::json::Value start_sealing(std::uint64_t boundary) = 0;
  virtual core::json::Value seal_account(std::uint64_t boundary) = 0;
  virtual void mark_sealed_v2_ready(std::uint64_t boundary) = 0;
  virtual api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects,
                                                std::uint64_t boundary) = 0;
  // Releases connections; the owner of a worker client calls it once.
  virtual void close() {}
};

// One authoritative content-mode read through the provider:
// ContentModeProvider::refresh_with_observation.
using ObservedRefresh =
    std::function<std::pair<RefreshOutcome, std::optional<core::json::Value>>(const ContentModeFetch& fetch)>;
// A provider's refresh_with_observation; the provider must outlive it.
ObservedRefresh observed_refresh(ContentModeProvider& provider);

struct SealingTransitionOptions {
  // The signed-in account id; blank or raising counts as none.
  std::function<std::optional<std::string>()> account_provider;
  // Local custody of the account; raising counts as NONE.
  std::function<custody::CustodyState()> custody_state_provider;
  ObservedRefresh mode_provider;
  std::shared_ptr<SealingPostBudget> post_budget = SHARED_SEALING_POST_BUDGET;
  // Test seam: called when a caller joins a running flight, before it waits.
  std::function<void()> on_join;
};

// (account id or none, credential boundary; -1 when unreadable).
struct TransitionSnapshot {
  std::optional<std::string> account_id;
  std::int64_t boundary = -1;
  friend bool operator==(const TransitionSnapshot&, const TransitionSnapshot&) = default;
};

class SealingRepairTransport;

// The one issuer of the three sealing transitions (start sealing, seal,
// mark sealed-v2 ready) for one (account, credential boundary) binding: one
// transition or confirmation at a time (later callers join the running
// flight and get its result), a monotonic floor of the confirmed stage and
// a display stage, every effect confirmed by reading the content mode back.
// Public operations never throw; every failure is a stage. Writes no
// diagnostics.
//
// Thread: any worker; one re-entrant lock guards binding, floor, display,
// pending operation and flight, and is never held across the client or the
// provider. Must be owned by a shared_ptr (repair_client shares it).
class SealingTransition : public std::enable_shared_from_this<SealingTransition> {
 public:
  enum class Operation { REFRESH, START_SEALING, SEAL_ACCOUNT, MARK_SEALED_V2_READY };

  // No I/O. core::TypeError "A sealing transition needs a client and
  // providers." without client, account provider or mode provider.
  SealingTransition(std::shared_ptr<SealingTransitionClient> client, SealingTransitionOptions options);
  SealingTransition(const SealingTransition&) = delete;
  SealingTransition& operator=(const SealingTransition&) = delete;

  // Each re-takes the snapshot first, so an account change shows at once.
  TransitionStage floor();
  TransitionStage display_stage();
  bool post_succeeded();

  // Confirmation only; never posts.
  TransitionStage refresh();
  TransitionStage start_sealing(bool confirmed = false, bool recovery_backup_acknowledged = false);
  TransitionStage seal_account();
  TransitionStage mark_sealed_v2_ready();

  // A transport bound to this transition and the current snapshot; no work.
  std::unique_ptr<SealingRepairTransport> repair_client();

  const std::shared_ptr<SealingPostBudget>& post_budget() const noexcept { return options_.post_budget; }

  // --- for the repair transport ---
  // Binds and returns the current snapshot.
  TransitionSnapshot snapshot();
  // The single flight of `operation`, re-raising the POST's own error
  // (also to joiners) after its stage was published.
  TransitionStage run_raising(Operation operation);
  // Classifies a failure of `operation` (none: a repair batch) and publishes it.
  TransitionStage classify_failure(std::exception_ptr error, std::optional<Operation> operation,
                                   const TransitionSnapshot& snapshot);
  SealingTransitionClient& client() noexcept { return *client_; }

 private:
  struct Flight {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    TransitionStage result{StageKind::UNKNOWN, std::nullopt, TransitionFault::ACCOUNT_UNAVAILABLE};
    std::exception_ptr error;
  };
  struct Arguments {
    bool confirmed = false;
    bool acknowledged = false;
  };

  TransitionStage run(Operation operation, Arguments arguments, bool raise_errors);
  TransitionStage lead(Flight& flight, Operation operation, Arguments arguments, const TransitionSnapshot& snapshot);
  TransitionStage confirm(const TransitionSnapshot& snapshot);
  TransitionStage publish(const TransitionSnapshot& snapshot, TransitionStage stage, bool advance);
  bool changed(const TransitionSnapshot& snapshot);
  TransitionSnapshot read_snapshot();
  custody::CustodyState custody_state();

  std::shared_ptr<SealingTransitionClient> client_;
  SealingTransitionOptions options_;
  std::recursive_mutex lock_;
  std::optional<TransitionSnapshot> bound_;
  TransitionStage floor_;
  TransitionStage display_;
  std::optional<Operation> pending_;
  std::shared_ptr<Flight> flight_;
};

// The lowest confirmed kind that proves an operation's effect.
StageKind target_kind(SealingTransition::Operation operation) noexcept;

}  // namespace elvarin::sealing
