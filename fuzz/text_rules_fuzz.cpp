// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/text_rules.h"
#include "fuzz_input.h"

using namespace elvarin;

// The rules accept any bytes and never fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  (void)core::sanitize_transcript_text(text);
  (void)core::has_lexical_content(text);
  (void)core::sanitize_segment_text(text);
  return 0;
}
