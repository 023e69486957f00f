// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/meeting.h"
#include "document_export/plain_export_formats.h"
#include "security/secure_bytes.h"

namespace elvarin::document_export {

inline constexpr std::string_view kRendersLocallyTitleKey = "export.renders_locally.title";
inline constexpr std::string_view kRendersLocallyBodyKey = "export.renders_locally.body";
inline constexpr std::string_view kCustodyRequiredBodyKey = "export.local_custody_required.body";
inline constexpr std::array<std::string_view, 3> LOCAL_EXPORT_COPY_KEYS = {
    kRendersLocallyTitleKey, kRendersLocallyBodyKey, kCustodyRequiredBodyKey};

inline constexpr std::string_view kPlanNeedsFormats = "At least one export format is required.";
inline constexpr std::string_view kPlanNeedsSection = "At least one of notes and transcript must be selected.";

// One file of a local export; its owner zeroes `document` after writing.
struct LocalExportTarget {
  TranscriptExportFormat format = LOCAL_FALLBACK_FORMAT;
  std::string file_name;
  security::SecureBytes document;
};

// What a device-rendered fallback export would write and say. Used once.
struct LocalExportPlan {
  std::vector<LocalExportTarget> targets;
  std::string body_copy_key;
  std::optional<std::string> title_copy_key;

  bool custody_required() const { return body_copy_key == kCustodyRequiredBodyKey; }
  // The title key, when set, then the body key.
  std::vector<std::string> copy_keys() const;
};

// Office formats fall back to Markdown rendered here, one target per
// distinct fallback format. Without custody, or for a sealed meeting whose
// requested section was never opened, the plan has no targets and says
// custody is required. No formats or no section is a ValueError.
LocalExportPlan local_export_plan(const core::Meeting& meeting, std::span<const ProfessionalExportFormat> formats,
                                  ExportSections sections, bool custody_available,
                                  const core::TimeZone& zone = core::local_time_zone());

}  // namespace elvarin::document_export
