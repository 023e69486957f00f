// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/detection_debouncer.h"

#include <iterator>

#include "core/error.h"

namespace elvarin::pipeline {

DetectionDebouncer::DetectionDebouncer(int required_observations, int clear_after_misses)
    : required_observations_(required_observations), clear_after_misses_(clear_after_misses) {
  if (required_observations < 1 || clear_after_misses < 1) {
    throw core::ValueError("debounce thresholds must be positive");
  }
}

std::vector<MeetingCandidate> DetectionDebouncer::observe(std::span<const MeetingCandidate> candidates) {
  std::unordered_set<std::string> present;
  for (const MeetingCandidate& candidate : candidates) present.insert(candidate.session_key());

  std::erase_if(streaks_, [&](const auto& entry) { return !present.contains(entry.first); });
  for (const std::string& key : present) {
    ++streaks_[key];
    misses_.erase(key);
  }
  for (auto it = prompted_.begin(); it != prompted_.end();) {
    if (!present.contains(*it) && ++misses_[*it] >= clear_after_misses_) {
      misses_.erase(*it);
      it = prompted_.erase(it);
    } else {
      ++it;
    }
  }

  std::vector<MeetingCandidate> ready;
  for (const MeetingCandidate& candidate : candidates) {
    const std::string& key = candidate.session_key();
    if (streaks_[key] >= required_observations_ && prompted_.insert(key).second) ready.push_back(candidate);
  }
  return ready;
}

void DetectionDebouncer::reset() {
  streaks_.clear();
  prompted_.clear();
  misses_.clear();
}

}  // namespace elvarin::pipeline
