// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_error.h"
#include "custody/custody_record_text.h"
#include "fuzz_input.h"

using namespace elvarin;

// First byte: which checkpoint loader; the rest: a stored record text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto text = fuzz::text_of(data + 1, size - 1);
  static const auto reference_only = custody::CheckpointLoader::reference_only();
  try {
    (void)custody::decode_record(text, "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b",
                                 data[0] % 2 == 0 ? nullptr : &reference_only);
  } catch (const custody::CustodyError&) {
    // A refused record keeps its code; everything else is "corrupt".
  }
  return 0;
}
