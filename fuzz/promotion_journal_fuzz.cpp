// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>
#include <cstddef>

#include "custody/custody_error.h"
#include "custody/promotion_journal.h"
#include "fuzz_input.h"

using namespace elvarin;

// First byte even: a promotion journal file; odd: a pending-promotion marker.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::array<std::byte, 32> key{};
  const auto rest = fuzz::text_of(data + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      (void)custody::open_promotion_journal(key, "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b", rest);
    } else {
      const custody::PendingPromote marker = custody::decode_pending_marker(rest);
      // What the reader accepts, the writer writes back.
      if (custody::decode_pending_marker(custody::encode_pending_marker(marker)).session_id() != marker.session_id()) {
        __builtin_trap();
      }
    }
  } catch (const custody::CustodyError&) {
    // "corrupt"
  }
  return 0;
}
