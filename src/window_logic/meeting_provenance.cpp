// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/meeting_provenance.h"

#include <optional>
#include <string_view>

#include "document_export/provenance_text.h"

namespace elvarin::window_logic {

std::string meeting_provenance_text(const core::Meeting& meeting) {
  const auto as_view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  std::string text = document_export::note_provenance_text(as_view(meeting.notes_model), meeting.notes_usage);
  if (const auto transcript = document_export::provider_provenance(as_view(meeting.transcript_provider))) {
    if (!text.empty()) text += "\n";
    text += "Transcript by " + transcript->provider_and_model;
  }
  return text;
}

}  // namespace elvarin::window_logic
