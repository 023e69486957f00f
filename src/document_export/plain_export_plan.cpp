// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/plain_export_plan.h"

#include <algorithm>

#include "core/error.h"
#include "document_export/plain_export.h"
#include "security/zero_buffer.h"

namespace elvarin::document_export {
namespace {

// A sealed meeting whose requested content was never opened on this device
// would export as if it were empty.
bool requested_content_unopened(const core::Meeting& meeting, ExportSections sections) {
  // Only sealed meetings are held back; another meeting with no content still exports.
  if (meeting.representation != "sealed") return false;
  if (sections.include_transcript) return meeting.transcript.segments.empty();
  return !meeting.notes.has_value();
}

// Every office format renders as the one fallback, so Word and PDF together
// give a single file.
constexpr TranscriptExportFormat fallback_for(ProfessionalExportFormat) { return LOCAL_FALLBACK_FORMAT; }

}  // namespace

std::vector<std::string> LocalExportPlan::copy_keys() const {
  std::vector<std::string> keys;
  if (title_copy_key) keys.push_back(*title_copy_key);
  keys.push_back(body_copy_key);
  return keys;
}

LocalExportPlan local_export_plan(const core::Meeting& meeting, std::span<const ProfessionalExportFormat> formats,
                                  ExportSections sections, bool custody_available, const core::TimeZone& zone) {
  // Both argument checks come before the custody check, so a bad call throws even when custody is
  // missing.
  if (formats.empty()) throw core::ValueError(std::string(kPlanNeedsFormats));
  if (!sections.include_notes && !sections.include_transcript) {
    throw core::ValueError(std::string(kPlanNeedsSection));
  }
  LocalExportPlan plan;
  // This early return leaves the title key unset and the targets empty, so copy_keys() yields one
  // key and custody_required() is true.
  if (!custody_available || requested_content_unopened(meeting, sections)) {
    plan.body_copy_key = std::string(kCustodyRequiredBodyKey);
    return plan;
  }
  std::vector<TranscriptExportFormat> fallbacks;
  for (const auto office : formats) {
    const TranscriptExportFormat format = fallback_for(office);
    // Keeps first-seen order without duplicates: Word and PDF both map to Markdown, so the list
    // ends with one entry.
    if (std::find(fallbacks.begin(), fallbacks.end(), format) == fallbacks.end()) fallbacks.push_back(format);
  }
  for (const auto format : fallbacks) {
    // The text is Markdown whatever `format` says. Changing LOCAL_FALLBACK_FORMAT alone would
    // change the file extension but not the content.
    std::string text = meeting_to_markdown(meeting, sections, zone);
    plan.targets.push_back(LocalExportTarget{format, transcript_file_name(meeting, format, sections, zone),
                                             security::SecureBytes::copy_of(text)});
    // The plain string still holds meeting text after the copy, so it is wiped here; doing it
    // before copy_of would put zeroed bytes in the target.
    security::zero_buffer(text);
  }
  plan.title_copy_key = std::string(kRendersLocallyTitleKey);
  plan.body_copy_key = std::string(kRendersLocallyBodyKey);
  return plan;
}

}  // namespace elvarin::document_export
