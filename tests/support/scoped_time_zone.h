// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace elvarin::test_support {

// Sets the process's local zone (TZ) for one scope and puts the previous
// value back. Not for tests that run threads reading the local time.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace elvarin::test_support
