// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/iso_datetime.h"
#include "core/crash/iso_timestamp.h"
#include "fuzz_input.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  if (const auto parsed = api::parse_iso_datetime(text)) {
    (void)parsed->wall_as_utc();
    (void)parsed->instant();
  }
  (void)api::is_zoned_iso_datetime(text);
  if (const auto normal = core::crash::normalize_iso_timestamp(text)) {
    // The canonical form reads back as itself.
    if (core::crash::normalize_iso_timestamp(*normal) != normal) __builtin_trap();
  }
  return 0;
}
