// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/secure_random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/error.h"
#include "core/sha256.h"

namespace elvarin::security {

void fill_random(std::span<std::byte> out) {
  // RAND_bytes takes an int; larger requests go in pieces.
  while (!out.empty()) {
    const std::size_t piece = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(piece)) != 1) {
      throw core::RuntimeError("The random source failed.");
    }
    out = out.subspan(piece);
  }
}

std::vector<std::byte> random_bytes(std::size_t count) {
  std::vector<std::byte> out(count);
  fill_random(out);
  return out;
}

SecureBytes random_secret(std::size_t count) {
  SecureBytes out(static_cast<std::int64_t>(count));
  fill_random(out.bytes());
  return out;
}

std::string random_hex(std::size_t count) { return core::lowercase_hex(random_bytes(count)); }

}  // namespace elvarin::security
