// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/clock.h"
#include "fuzz_input.h"
#include "window_logic/clock_text.h"
#include "window_logic/service_url.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  if (const auto canonical = window_logic::normalized_service_url(text)) {
    // The compared form never carries user information.
    const auto start = canonical->find("://");
    if (start == std::string::npos) __builtin_trap();
    const auto location = canonical->substr(start + 3, canonical->find('/', start + 3) - (start + 3));
    if (location.empty() || location.find('@') != std::string::npos) __builtin_trap();
  }
  static const core::FixedOffsetZone zone(std::chrono::hours(-11));
  (void)window_logic::local_datetime(text, zone);
  return 0;
}
