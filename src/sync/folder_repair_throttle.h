// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.h"

namespace elvarin::sync {

// One best-effort repair attempt per account and service per window of
// time, across every coordinator that shares the instance. The window owns
// one for folder names and one for titles and hands them to each pass.
//
// Thread: any; claims are serialised by the throttle's own lock, because
// the window shares it across passes. The clock must outlive the throttle.
class FolderRepairThrottle {
 public:
  static constexpr std::chrono::seconds kInterval{300};

  explicit FolderRepairThrottle(const core::MonotonicClock& clock = core::system_monotonic_clock());

  // False when the same key was granted less than kInterval ago; otherwise
  // records now for the key (whatever the attempt's outcome) and answers true.
  bool claim(std::string_view account_id, const std::optional<std::string>& service_url);

 private:
  using Key = std::pair<std::string, std::optional<std::string>>;

  const core::MonotonicClock& clock_;
  std::mutex mutex_;
  std::map<Key, std::chrono::steady_clock::time_point> granted_;
};

}  // namespace elvarin::sync
