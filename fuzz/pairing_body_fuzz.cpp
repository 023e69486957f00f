// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>
#include <cstdlib>
#include <string_view>

#include "crypto/pairing/bodies.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transfer.h"
#include "fuzz_input.h"

using namespace elvarin;

namespace {

constexpr std::array<std::string_view, 5> kKinds = {"create", "approver_params", "opening", "transfer", "ack"};
constexpr std::string_view kKid = "01890a5d-ac96-7cd1-8a2b-7d3c6f1e9a02";

}  // namespace

// First byte: which decoder (a body kind, or the transfer as the new device
// reads it); the rest: the body as the relay delivered it. A body that
// decodes must be exactly its own canonical spelling.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view body = fuzz::text_of(data + 1, size - 1);
  const std::size_t choice = data[0] % (kKinds.size() + 1);
  try {
    if (choice == kKinds.size()) {
      (void)crypto::pairing::decode_transfer(body, kKid);
    } else {
      const core::json::Value decoded = crypto::pairing::decode_body(kKinds[choice], body);
      if (crypto::pairing::encode_body(kKinds[choice], decoded) != body) std::abort();
    }
  } catch (const crypto::pairing::PairingError&) {
    // Refused with its code.
  }
  return 0;
}
