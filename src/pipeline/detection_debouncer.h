// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pipeline/meeting_candidate.h"

namespace elvarin::pipeline {

// Turns the candidates of successive polls into prompts: a call is offered
// once it has been seen in `required_observations` polls in a row, and the
// same key may be offered again only after `clear_after_misses` polls in a
// row without it. A returned candidate counts as prompted whether or not a
// prompt could be shown. All state is in memory.
// Thread: the GUI thread only.
class DetectionDebouncer {
 public:
  static constexpr int kDefaultRequiredObservations = 2;
  static constexpr int kDefaultClearAfterMisses = 3;

  // Either threshold below 1 is a core::ValueError
  // "debounce thresholds must be positive".
  explicit DetectionDebouncer(int required_observations = kDefaultRequiredObservations,
                              int clear_after_misses = kDefaultClearAfterMisses);

  // The candidates of one poll in; the ones that became ready in it out, in
  // the poll's order.
  std::vector<MeetingCandidate> observe(std::span<const MeetingCandidate> candidates);
  // Forgets every streak, prompt and miss.
  void reset();

 private:
  int required_observations_;
  int clear_after_misses_;
  std::unordered_map<std::string, int> streaks_;
  std::unordered_set<std::string> prompted_;
  std::unordered_map<std::string, int> misses_;
};

}  // namespace elvarin::pipeline
