// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_resume_queue.h"

#include <algorithm>
#include <utility>

namespace elvarin::ui::resume {
namespace {

int rank(std::string_view role) noexcept {
  if (role == kCancel) return 0;
  if (role == kNewDevice) return 1;
  if (role == kApprover) return 2;
  return 3;
}

void sort_pending(Scheduler& scheduler) {
  std::stable_sort(
      scheduler.pending.begin(), scheduler.pending.end(),
      [](const PairingResumeEntry& a, const PairingResumeEntry& b) { return rank(a.role) < rank(b.role); });
}

}  // namespace

PairingResumeEntry key_of(const PairingResumeEntry& entry) {
  PairingResumeEntry key = entry;
  if (entry.role != kCancel) key.boundary.reset();
  return key;
}

ScanAdmission admit_scan(Scheduler& scheduler, const std::string& account) {
  if (scheduler.admission_reserved) {
    scheduler.deferred_scan = account;
    return ScanAdmission::DEFERRED;
  }
  if (scheduler.scan_state != "idle") {
    scheduler.rescan = true;
    return ScanAdmission::RESCAN;
  }
  scheduler.scan_state = "running";
  return ScanAdmission::ADMITTED;
}

bool begin_drain(Scheduler& scheduler) {
  if (scheduler.scan_state != "idle" || scheduler.admission_reserved) return false;
  scheduler.admission_reserved = true;
  return true;
}

std::optional<std::string> end_drain(Scheduler& scheduler) {
  scheduler.admission_reserved = false;
  return std::exchange(scheduler.deferred_scan, std::nullopt);
}

bool reserve(Scheduler& scheduler, const PairingResumeEntry& entry) {
  if (scheduler.deferred_scan) return false;
  const auto found = std::find(scheduler.pending.begin(), scheduler.pending.end(), entry);
  if (found != scheduler.pending.end()) scheduler.pending.erase(found);
  return true;
}

void add_candidates(Scheduler& scheduler, const PairingResumeEntries& candidates) {
  for (const PairingResumeEntry& entry : candidates) {
    const PairingResumeEntry key = key_of(entry);
    const bool pending = std::any_of(scheduler.pending.begin(), scheduler.pending.end(),
                                     [&](const PairingResumeEntry& other) { return key_of(other) == key; });
    if (pending || scheduler.parked_once.contains(key) || scheduler.in_flight.contains(key)) continue;
    scheduler.pending.push_back(entry);
  }
  sort_pending(scheduler);
}

void put_back(Scheduler& scheduler, const PairingResumeEntry& entry) {
  if (std::find(scheduler.pending.begin(), scheduler.pending.end(), entry) == scheduler.pending.end()) {
    scheduler.pending.push_back(entry);
  }
  sort_pending(scheduler);
}

void remove_entry(Scheduler& scheduler, const PairingResumeEntry& entry) {
  std::erase(scheduler.pending, entry);
  forget_parking(scheduler, key_of(entry));
}

void forget_parking(Scheduler& scheduler, const PairingResumeEntry& key) {
  scheduler.parked.erase(key);
  scheduler.backoff.erase(key);
}

bool parked_until_later(const Scheduler& scheduler, const PairingResumeEntry& key, double now) {
  const auto found = scheduler.parked.find(key);
  return found != scheduler.parked.end() && now < found->second;
}

Completion complete(Scheduler& scheduler, const std::optional<PairingResumeEntry>& key, bool retry, double now) {
  if (!key) return {true, std::nullopt};
  if (!scheduler.in_flight.erase(*key)) return {};
  if (scheduler.active_resume_key == key) scheduler.active_resume_key.reset();
  if (!retry) return {true, std::nullopt};
  const auto last = scheduler.backoff.find(*key);
  const double delay =
      std::min(kMaxDelaySeconds, 2 * (last == scheduler.backoff.end() ? kFirstDelaySeconds : last->second));
  scheduler.backoff[*key] = delay;
  scheduler.parked[*key] = now + delay;
  return {false, delay};
}

void park_active(Scheduler& scheduler) {
  if (!scheduler.active_resume_key) return;
  const PairingResumeEntry key = *scheduler.active_resume_key;
  scheduler.parked_once.insert(key);
  std::erase_if(scheduler.pending, [&](const PairingResumeEntry& entry) { return key_of(entry) == key; });
}

bool busy(const Scheduler& scheduler) {
  // A run parked for good is no work: what it left (a posted row, a stored
  // session) answers for itself.
  return !scheduler.pending.empty() || !scheduler.parked.empty() || scheduler.scan_state != "idle" ||
         scheduler.deferred_scan.has_value();
}

void clear(Scheduler& scheduler) {
  scheduler.pending.clear();
  scheduler.parked.clear();
  scheduler.backoff.clear();
  scheduler.in_flight.clear();
  scheduler.active_resume_key.reset();
  scheduler.rescan = false;
  scheduler.deferred_scan.reset();
}

}  // namespace elvarin::ui::resume
