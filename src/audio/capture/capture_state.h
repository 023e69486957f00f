// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "audio/capture/audio_capturer.h"

namespace elvarin::audio::capture_detail {

// What a capturer shares with its stream callbacks, held by shared_ptr so a
// callback the library runs late touches nothing freed.
struct CaptureShared {
  // The level lock: levels, the gap counter and the counters. A leaf.
  mutable std::mutex level_mutex;
  double mic_level = 0.0;
  double loopback_level = 0.0;
  std::int64_t dropped_gap_samples = 0;
  CaptureCounters diagnostic_info;

  // When each stream last delivered a block (steady-clock ticks).
  std::atomic<std::int64_t> mic_last_block{0};
  std::atomic<std::int64_t> loopback_last_block{0};

  void set_interruption(std::string text) {
    std::lock_guard lock(interruption_mutex_);
    interruption_ = std::move(text);
  }
  void clear_interruption() {
    std::lock_guard lock(interruption_mutex_);
    interruption_.reset();
  }
  std::optional<std::string> interruption() const {
    std::lock_guard lock(interruption_mutex_);
    return interruption_;
  }

 private:
  mutable std::mutex interruption_mutex_;  // a leaf
  std::optional<std::string> interruption_;
};

inline std::int64_t ticks(std::chrono::steady_clock::time_point at) noexcept { return at.time_since_epoch().count(); }

}  // namespace elvarin::audio::capture_detail
