// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <span>

#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_format.h"
#include "core/error.h"
#include "fuzz_input.h"

using namespace elvarin;

// First byte even: an "ELAR" record (its header, then its samples); odd: a
// decrypted manifest, then a vault key text after a NUL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto rest = fuzz::bytes_of(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (rest.size() < audio::kRecordHeaderBytes) return 0;
    const auto header = audio::parse_record_header(rest.first<audio::kRecordHeaderBytes>());
    if (header) {
      const auto again = audio::parse_record_header(audio::encode_record_header(*header));
      if (!again || again->sequence != header->sequence || again->sample_count != header->sample_count) {
        __builtin_trap();
      }
    }
    (void)audio::decode_journal_samples(rest.subspan(audio::kRecordHeaderBytes));
    return 0;
  }
  const auto text = fuzz::text_of(data + 1, size - 1);
  const auto split = text.find('\0');
  (void)audio::decode_key_text(split == std::string_view::npos ? std::string_view{} : text.substr(split + 1));
  core::json::Value manifest;
  try {
    manifest = core::json::parse_strict(text.substr(0, split), audio::kManifestMaxBytes);
  } catch (const core::ValueError&) {
    return 0;
  }
  try {
    audio::validate_manifest(manifest, "rec_1");
    (void)audio::manifest_json_text(manifest);
  } catch (const audio::RecordingCorruptError&) {
    // A fixed text naming the fault.
  } catch (const core::ValueError&) {
    // "meeting_id is not a safe identifier"
  }
  return 0;
}
