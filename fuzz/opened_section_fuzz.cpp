// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/json.h"
#include "export_flow/metadata_observation.h"
#include "export_flow/opened_section.h"
#include "fuzz_input.h"

using namespace elvarin;

// The opened plaintext of a sealed section and the raw meeting behind the
// drift fence: any bytes give a value or none, never a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  (void)export_flow::decode_opened_transcript(text);
  (void)export_flow::decode_opened_notes(text);
  core::json::Value document;
  try {
    document = core::json::parse_strict(text, fuzz::kMaxJsonBytes);
  } catch (const core::ValueError&) {
    return 0;
  }
  const auto observation = export_flow::MetadataObservation::of(document);
  (void)(observation == export_flow::MetadataObservation::of(document));
  return 0;
}
