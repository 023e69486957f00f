// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/app_config.h"
#include "core/config/lenient_json.h"
#include "core/config/policy.h"
#include "core/error.h"
#include "core/url.h"
#include "fuzz_input.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::json::Value raw;
  try {
    raw = core::parse_lenient_json(fuzz::text_of(data, size));
  } catch (const core::ValueError&) {
    return 0;  // not JSON even read leniently
  }
  if (!raw.is_object()) return 0;  // the reader tries the next file
  const core::Policy policy = core::parse_policy(raw);
  // A managed address is always one the client would accept.
  if (policy.service_url && !core::valid_server_url(*policy.service_url)) __builtin_trap();
  core::AppConfig config;
  config.server_url = "https://api.example.com";
  (void)core::apply_policy(config, policy);
  return 0;
}
