// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/pairing/pairing_controller.h"

// The start-up resume scheduler's rules over its state: scan admission,
// the drain's reservation, the ordered pending list, completion with its
// back-off and parking. Every function expects the caller to hold the
// controller's scan lock. Nothing of it is stored.
namespace elvarin::ui::resume {

using Scheduler = PairingController::ResumeScheduler;

inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kNewDevice = "n";
inline constexpr std::string_view kApprover = "a";

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kInvalidated = "invalidated";
inline constexpr std::string_view kCleanupFailed = "cleanup_failed";
inline constexpr std::string_view kSkippedLease = "skipped_lease";

// The first retry waits twice this; every later one twice the last, to
// the cap: 30, 60, 120, 240, 300, 300 ... seconds.
inline constexpr double kFirstDelaySeconds = 15;
inline constexpr double kMaxDelaySeconds = 300;

// An "n" or "a" entry without its boundary; a cancellation is its own key.
PairingResumeEntry key_of(const PairingResumeEntry& entry);

enum class ScanAdmission {
  ADMITTED,  // the scan is now running
  DEFERRED,  // a drain holds the reservation: the scan follows the drain
  RESCAN,    // a scan runs: one more follows it
};
ScanAdmission admit_scan(Scheduler& scheduler, const std::string& account);

// The drain's reservation: refused while a scan is not idle or another
// drain holds it.
bool begin_drain(Scheduler& scheduler);
// Gives the reservation back and takes the deferred scan's account.
std::optional<std::string> end_drain(Scheduler& scheduler);
// Takes the entry out of the pending list; refused while a scan is
// deferred, so that the scan runs first.
bool reserve(Scheduler& scheduler, const PairingResumeEntry& entry);

// Adds each candidate unless its key is pending, parked once or in flight,
// then sorts stably: cancellations, new device, approver.
void add_candidates(Scheduler& scheduler, const PairingResumeEntries& candidates);
void put_back(Scheduler& scheduler, const PairingResumeEntry& entry);
// Drops the entry with its parking and back-off.
void remove_entry(Scheduler& scheduler, const PairingResumeEntry& entry);
void forget_parking(Scheduler& scheduler, const PairingResumeEntry& key);
// Parked with a retry time still ahead of `now` (monotonic seconds).
bool parked_until_later(const Scheduler& scheduler, const PairingResumeEntry& key, double now);

// What completing a key asks of the caller.
struct Completion {
  bool drain_soon = false;            // drain on the next turn of the event loop
  std::optional<double> retry_after;  // seconds until the parked key is due
};
// An absent key drains soon; a key not in flight does nothing; with a
// retry the key is parked for its next delay, otherwise a drain follows.
Completion complete(Scheduler& scheduler, const std::optional<PairingResumeEntry>& key, bool retry, double now);
// The active run was parked: its key is never resumed again by this
// controller and its entries leave the pending list.
void park_active(Scheduler& scheduler);

// Something is pending or parked, a scan is not idle or one is deferred.
bool busy(const Scheduler& scheduler);
// Empties the lists and tables; forgets the active key, the re-scan and
// the deferred scan.
void clear(Scheduler& scheduler);

}  // namespace elvarin::ui::resume
