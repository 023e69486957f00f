// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/error.h"
#include "crypto/sealed_envelope.h"
#include "fuzz_input.h"

using namespace elvarin;

namespace {

// The golden title envelope's user key (bytes 11..30) and trusted context,
// so a seed that is the golden envelope reaches the decryption.
std::array<std::byte, 32> user_key() {
  std::array<std::byte, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::byte>(0x11 + i);
  return key;
}

const core::json::Value& trusted() {
  static const core::json::Value value = core::json::parse_strict(
      R"({"obj":"title","id":"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b","acct":"0190a0b2-1111-7222-8333-444455556666",)"
      R"("own":"personal","gen":0,"mke":0,"uk_kid":"0190a0b1-0000-7abc-9def-0123456789ab"})",
      fuzz::kMaxJsonBytes);
  return value;
}

}  // namespace

// First byte: bit 0 picks the expected version (2 or 1), bit 1 whether the
// rest is an envelope to open or a context to canonicalise. The rest: the
// server's JSON as the strict decoder reads it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int64_t version = (data[0] & 1) != 0 ? 1 : 2;
  core::json::Value value;
  try {
    value = core::json::parse_strict(fuzz::text_of(data + 1, size - 1), fuzz::kMaxJsonBytes);
  } catch (const core::ValueError&) {
    return 0;
  }
  try {
    if ((data[0] & 2) != 0) {
      (void)crypto::canonical_ctx(value, version);
      (void)crypto::dek_info(value, version);
    } else {
      (void)crypto::canonical_envelope(value, version);
      const auto key = user_key();
      (void)crypto::read_envelope(value, trusted(), key, std::nullopt, version);
    }
  } catch (const crypto::EnvelopeError&) {
    // Refused with its failure code.
  }
  return 0;
}
