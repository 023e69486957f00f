// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>
#include <cstddef>

#include "core/sha256.h"
#include "custody/checkpoint_container.h"
#include "custody/custody_error.h"
#include "fuzz_input.h"

using namespace elvarin;

namespace {

constexpr std::string_view kContainerId = "00112233445566778899aabbccddeeff";
const std::array<std::byte, 32> kKey{};

}  // namespace

// First byte even: the input is a container file as read from disk; odd:
// it is a checkpoint list, sealed here and opened again, so the list
// reader sees what authentication would otherwise keep from it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto rest = fuzz::text_of(data + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      (void)custody::open_checkpoint_container(kKey, kContainerId, rest, core::sha256_hex(rest));
    } else {
      const std::string file =
          custody::seal_checkpoint_container(kKey, kContainerId, fuzz::bytes_of(data + 1, size - 1));
      (void)custody::open_checkpoint_container(kKey, kContainerId, file, core::sha256_hex(rest));
    }
  } catch (const custody::CustodyError&) {
    // "corrupt", or a list too long to seal.
  }
  return 0;
}
