// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <optional>

#include "api_errors/from_problem.h"
#include "core/error.h"
#include "fuzz_input.h"

using namespace elvarin;

// First two bytes: the wire status; the rest: the error body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int status = 100 + (data[0] << 8 | data[1]) % 500;
  core::json::Value document;
  try {
    document = core::json::parse_strict(fuzz::text_of(data + 2, size - 2), fuzz::kMaxJsonBytes);
  } catch (const core::ValueError&) {
    document = nullptr;  // a body that is not JSON counts as an empty document
  }
  const std::optional<api::Seconds> retry_after =
      data[0] & 1 ? std::optional<api::Seconds>(api::Seconds(data[1])) : std::nullopt;
  const auto error = api::from_problem(document, status, retry_after);  // never fails
  if (!error) __builtin_trap();
  (void)error->what();
  return 0;
}
