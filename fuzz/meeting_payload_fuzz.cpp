// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The store's direct payload reading against the general one (the strict
// decoder, then the record's dictionary form): the same record or the same
// failure for every input, and a direct record only where the general
// reading gives that record.
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json/json.h"
#include "core/meeting.h"
#include "fuzz_input.h"
#include "storage/meeting_payload_reader.h"
#include "storage/payload_codec.h"

using namespace elvarin;

namespace {

// A record as canonical JSON (which tells -0.0 from 0.0), or the failure's
// type and message.
template <class Read>
std::string outcome_of(Read&& read) {
  try {
    const core::Meeting meeting = read();
    return "record " + core::json::dump(meeting.to_dict(), core::json::canonical());
  } catch (const core::Error& error) {
    return "failure " + std::string(error.type_token()) + ": " + error.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fuzz::kMaxJsonBytes) return 0;
  const std::string_view text = fuzz::text_of(data, size);
  const std::string general = outcome_of(
      [&] { return storage::meeting_from_payload(storage::parse_payload(text), storage::MeetingColumns{}); });
  if (const std::optional<core::Meeting> direct = storage::read_meeting_content_directly(text)) {
    if (outcome_of([&] { return *direct; }) != general) __builtin_trap();
  }
  if (outcome_of([&] { return storage::read_meeting_content(text); }) != general) __builtin_trap();
  return 0;
}
