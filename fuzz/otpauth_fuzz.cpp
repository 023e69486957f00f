// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/otpauth_uri.h"
#include "fuzz_input.h"

using namespace elvarin;

// The input is the address, a NUL, then the secret it must carry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const auto split = text.find('\0');
  const auto uri = text.substr(0, split);
  const auto secret = split == std::string_view::npos ? std::string_view("JBSWY3DPEHPK3PXP") : text.substr(split + 1);
  (void)api::is_padded_base32(secret);
  (void)api::otpauth_uri_matches(uri, secret);  // never fails
  return 0;
}
