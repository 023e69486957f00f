// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/tray/tray_promotion_scheduler.h"

#include <fmt/format.h>

namespace elvarin::app {

// Runs the promotion from single-shot timers and records when it is settled. schedule queues
// attempt, which queues itself once more only after kNotFound; other statuses set the flag and
// save it. The timers hold `this` and a reference to `attempted`, so both must outlive them.
void TrayPromotionScheduler::schedule(bool already_attempted, bool& attempted) {
  if (already_attempted) return;
  ports_.single_shot(kTrayPromotionFirstDelay, [this, &attempted] { attempt(true, attempted); });
}

void TrayPromotionScheduler::attempt(bool allow_retry, bool& attempted) {
  // Without a tray the chain ends here, with the flag unset.
  if (!ports_.tray_alive()) return;
  const PromotionResult result = ports_.promote();
  ports_.developer_log(fmt::format("Tray icon promotion: {} \u2014 {}", to_token(result.status), result.detail));
  if (result.status == PromotionStatus::kNotFound) {
    if (allow_retry) {
      ports_.single_shot(kTrayPromotionRetryDelay, [this, &attempted] { attempt(false, attempted); });
    }
    return;
  }
  // Set before saving, so a failed save still leaves it true in memory.
  attempted = true;
  try {
    if (!ports_.persist_attempted()) {
      ports_.developer_log("Tray icon promotion state skipped: config is unavailable");
    }
  } catch (const std::exception& failure) {
    ports_.developer_log(fmt::format("Could not save tray icon promotion state: {}", failure.what()));
  }
}

}  // namespace elvarin::app
