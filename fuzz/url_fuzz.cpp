// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <string>

#include "api/api_origin.h"
#include "core/error.h"
#include "core/url.h"
#include "fuzz_input.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  (void)core::split_url(text);
  for (const bool plus : {false, true}) {
    for (const bool strict : {false, true}) {
      std::string out;
      (void)core::percent_decode_into(text, out, {.plus_as_space = plus, .strict = strict});
      if (out.size() > text.size()) __builtin_trap();  // decoding never grows the text
    }
  }
  const bool configuration_accepts = core::valid_server_url(text);
  bool client_accepts = true;
  try {
    const std::string origin = api::validated_api_origin(text);
    // The canonical origin is itself a valid, fixed point of the rule.
    if (api::validated_api_origin(origin) != origin) __builtin_trap();
  } catch (const core::ValueError&) {
    client_accepts = false;
  }
  if (configuration_accepts != client_accepts) __builtin_trap();
  return 0;
}
