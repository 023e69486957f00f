// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/error.h"
#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "fuzz_input.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  bool plain_ok = false;
  try {
    const auto value = core::json::parse_strict(text, fuzz::kMaxJsonBytes);
    plain_ok = true;
    // Whatever the decoder accepts, the writers must write.
    (void)core::json::dump(value, core::json::canonical());
    (void)core::json::dump(value, core::json::compact_utf8());
  } catch (const core::ValueError&) {
    // Refused with one of the fixed messages.
  }
  bool secret_ok = false;
  try {
    (void)core::json::parse_strict_secret(text, fuzz::kMaxJsonBytes);
    secret_ok = true;
  } catch (const core::ValueError&) {
    // Refused with one of the fixed messages.
  }
  // The secret decoder follows the same rules.
  if (plain_ok != secret_ok) __builtin_trap();
  return 0;
}
