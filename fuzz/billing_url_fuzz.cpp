// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <algorithm>
#include <cctype>
#include <string>

#include "api/service_settings.h"
#include "fuzz_input.h"
#include "settings_logic/plan_card.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::text_of(data, size));
  for (const char* kind : {"checkout", "portal"}) {
    const auto link = settings_logic::checked_billing_link(text, kind);
    if (!link) continue;
    // An accepted link is passed on unchanged, over https, without user information.
    if (*link != text) __builtin_trap();
    // Scheme and host compare without regard to case.
    std::string lower(*link);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.rfind("https://", 0) != 0) __builtin_trap();
    const auto authority = lower.substr(8, lower.find_first_of("/?#", 8) - 8);
    if (authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos) __builtin_trap();
    std::string domain(api::kPaymentProviderDomain);
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (authority.find(domain) == std::string::npos) __builtin_trap();
  }
  return 0;
}
