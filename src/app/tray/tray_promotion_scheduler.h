// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/tray/tray_promotion.h"

namespace elvarin::app {

inline constexpr std::chrono::milliseconds kTrayPromotionFirstDelay{1500};
inline constexpr std::chrono::milliseconds kTrayPromotionRetryDelay{5000};

// The once-per-installation promotion of the tray icon (Windows): a first
// attempt 1.5 s after the tray appears, one retry 5 s after a "not_found";
// any other status is final and is recorded in the configuration so later
// launches do not try again.
//
// Thread: GUI thread; attempts run from single-shot timers there.
class TrayPromotionScheduler {
 public:
  struct Ports {
    // Runs `task` once after `delay` (a single-shot timer).
    std::function<void(std::chrono::milliseconds delay, std::function<void()> task)> single_shot;
    // Whether the tray icon still exists and the system offers a tray.
    std::function<bool()> tray_alive;
    std::function<PromotionResult()> promote;
    // persist_field("tray_promotion_attempted", true): false when the
    // configuration is unavailable; throws core::OSError on I/O failure.
    std::function<bool()> persist_attempted;
    std::function<void(const std::string& line)> developer_log;
  };

  explicit TrayPromotionScheduler(Ports ports) : ports_(std::move(ports)) {}

  // Schedules the first attempt unless `already_attempted`; `attempted`
  // is set in memory when a final status arrives.
  void schedule(bool already_attempted, bool& attempted);

 private:
  void attempt(bool allow_retry, bool& attempted);

  Ports ports_;
};

}  // namespace elvarin::app
