// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/error.h"
#include "crypto/key_epoch_archive.h"
#include "fuzz_input.h"

using namespace elvarin;

// First byte even: an archive page; odd: one entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  core::json::Value value;
  try {
    value = core::json::parse_strict(fuzz::text_of(data + 1, size - 1), fuzz::kMaxJsonBytes);
  } catch (const core::ValueError&) {
    return 0;
  }
  try {
    if (data[0] % 2 == 0) {
      (void)crypto::parse_key_epoch_archive_page(value);
    } else {
      (void)crypto::parse_key_epoch_archive_entry(value);
    }
  } catch (const crypto::KeyEpochChainError&) {
    // Refused with its reason.
  }
  return 0;
}
