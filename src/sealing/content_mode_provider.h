// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/json.h"
#include "sealing/account_mode_latch.h"
#include "sealing_vocabulary/content_mode.h"
#include "sealing_vocabulary/transport_authority.h"

namespace elvarin::sealing {

// An expiring authoritative observation of sealed-v2 readiness.
enum class SealedV2Readiness {
  READY,      // "ready"
  NOT_READY,  // "not_ready"
  UNKNOWN,    // "unknown"
};

// How one authoritative read ended. Shared with the product's other client:
// the nine values do not change.
enum class RefreshOutcome {
  SETTLED,           // "settled": accepted and published
  GATE_CLOSED,       // "gate_closed": a real 404 problem document
  CONTENT_SEALED,    // "content_sealed": 409 "content_sealed"
  AUTH_FAULT,        // "auth_fault": 401 or 403
  UPGRADE_REQUIRED,  // "upgrade_required"
  TRANSIENT,         // "transient": offline, server trouble, a bare 404, anything unclassified
  ACCOUNT_MISMATCH,  // "account_mismatch"
  MALFORMED,         // "malformed": the answer or the request cannot be read; also signed out
  STORAGE_FAULT,     // "storage_fault": the latch refused on its own storage or integrity
};

std::string_view to_token(SealedV2Readiness readiness) noexcept;
std::string_view to_token(RefreshOutcome outcome) noexcept;
// The boolean tests: only READY and only SETTLED are true.
inline bool is_ready(SealedV2Readiness readiness) noexcept { return readiness == SealedV2Readiness::READY; }
inline bool is_settled(RefreshOutcome outcome) noexcept { return outcome == RefreshOutcome::SETTLED; }
// After these the account's mode is known well enough to act on.
bool is_gate_open(RefreshOutcome outcome) noexcept;

// What answer() reports: both none when signed out, never for a signed-in account.
struct ContentModeAnswer {
  std::optional<std::string> account_id;  // as reported, verbatim
  std::optional<ContentMode> mode;
  friend bool operator==(const ContentModeAnswer&, const ContentModeAnswer&) = default;
};

// The signed-in account id, or none; read on every operation.
using AccountSource = std::function<std::optional<std::string>()>;
// (account id or none for every account, confirmed). Runs possibly under the
// provider's lock: it does no I/O and never calls the provider.
using TransportConfirmationObserver = std::function<void(const std::optional<std::string>& account_id, bool confirmed)>;

struct ContentModeProviderOptions {
  AccountSource account_provider;  // required
  // The process-wide latch when none is given; must outlive the provider.
  AccountModeLatch* latch = nullptr;
  double readiness_max_age = 60.0;  // seconds
  // Monotonic seconds; steady_clock when empty.
  std::function<double()> clock;
  TransportConfirmationObserver transport_confirmation_observer;
  // The warning line of a fault class ("content mode unavailable: <class>");
  // the process's standard error when empty. Never the diagnostics log.
  std::function<void(std::string_view line)> warn;
};

// The live content-mode answer for the interface: a cached per-account
// snapshot over the latch's durable floor, raised in memory on refusal
// evidence, with the fault policy that turns every latch answer or failure
// into a renderable one (signed out is (none, none); sealed only from
// persisted state; nothing client-side turns a plaintext account sealed).
// Also the sealed-v2 readiness of the last settled read and the cached
// transport facts of the egress guard. Never logs an account id, a body or
// a path; never throws from its public operations.
//
// Thread: answer(), operator(), authoritative_read_settled() and
// transport_facts() are GUI-safe (the only storage access is the
// once-per-account seed through durable_floor, module lock only).
// refresh(), refresh_with_observation(), session_floor() and
// observe_content_sealed() are for workers. The provider lock is re-entrant,
// held briefly and never across a latch call or a fetch; concurrent
// refreshes of one account join the first.
class ContentModeProvider {
 public:
  // core::TypeError "account_provider must be callable" without a source.
  explicit ContentModeProvider(ContentModeProviderOptions options);
  ContentModeProvider(const ContentModeProvider&) = delete;
  ContentModeProvider& operator=(const ContentModeProvider&) = delete;

  TransportFacts transport_facts() const;
  SealedV2Readiness sealed_v2_ready();
  ContentModeAnswer answer();
  ContentModeAnswer operator()() { return answer(); }
  bool authoritative_read_settled(std::string_view account_id);
  ContentMode session_floor(std::string_view account_id);
  void observe_content_sealed(std::string_view account_id);
  // The memory half of observe_content_sealed, for a caller that tells the
  // latch itself: raises the snapshot to at least sealing and revokes the
  // account's plaintext confirmation. No I/O; any thread.
  void note_content_sealed(std::string_view account_id);
  RefreshOutcome refresh(const ContentModeFetch& fetch) { return refresh_with_observation(fetch).first; }
  std::pair<RefreshOutcome, std::optional<core::json::Value>> refresh_with_observation(const ContentModeFetch& fetch);

 private:
  struct Current {
    std::optional<std::string> reported;
    std::optional<std::string> key;
  };
  struct Flight {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
  };

  Current current_account();
  void readiness_boundary(const std::optional<std::string>& reported);
  void seed(const std::string& key);
  RefreshOutcome read(const std::string& reported, const std::optional<std::string>& key,
                      const ContentModeFetch& fetch);
  void notify(const std::optional<std::string>& account_id, bool confirmed) const;
  void warn_once(std::string_view fault_class);
  double now() const;

  ContentModeProviderOptions options_;
  AccountModeLatch& latch_;
  mutable std::recursive_mutex lock_;
  std::map<std::string, ContentMode> snapshot_;
  std::set<std::string> seeded_;
  std::set<std::string> persisted_;
  std::set<std::string> damaged_;
  std::set<std::string> settled_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::map<std::string, RefreshOutcome> last_outcome_;
  std::map<std::pair<std::string, std::uint64_t>, core::json::Value> observations_;
  std::set<std::string, std::less<>> logged_;
  std::optional<std::string> readiness_account_;
  std::uint64_t readiness_generation_ = 0;
  SealedV2Readiness readiness_ = SealedV2Readiness::UNKNOWN;
  std::optional<double> readiness_time_;
};

// The key of a reported account id: trimmed of surrounding blanks, then
// canonical; none when it does not canonicalise.
std::optional<std::string> account_key(std::string_view reported);

}  // namespace elvarin::sealing
