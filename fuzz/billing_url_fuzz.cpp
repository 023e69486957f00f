// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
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
    if (*link != text || link->rfind("https://", 0) != 0) __builtin_trap();
    const auto authority = link->substr(8, link->find_first_of("/?#", 8) - 8);
    if (authority.find('@') != std::string::npos || authority.find('\\') != std::string::npos) __builtin_trap();
    if (authority.find(api::kPaymentProviderDomain) == std::string::npos) __builtin_trap();
  }
  return 0;
}
