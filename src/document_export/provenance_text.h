// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting.h"

namespace elvarin::document_export {

inline constexpr std::string_view kOpenAiPrivacyLine = "Your meeting data is not used to train OpenAI models";

// Readable provenance of a provider identifier such as
// "openai/gpt-6-astra;effort=high;mode=pro". The stored identifier is never
// changed; only this presentation is derived from it.
struct ProviderProvenance {
  std::string provider_and_model;
  std::vector<std::string> quality_signals;  // model class, reasoning, mode, tier: in that order
  std::optional<std::string> privacy_statement;

  bool operator==(const ProviderProvenance&) const = default;
};

// Absent when the identifier is absent, blank or made only of separators.
// A tier in `usage` (effective first, then requested) wins over the
// identifier's "service_tier". Pure; any thread.
std::optional<ProviderProvenance> provider_provenance(std::optional<std::string_view> identifier,
                                                      const std::optional<core::NotesUsage>& usage = std::nullopt);

// "Generated with <name>", then the signals joined by " · ", then the privacy
// line, each on its own line; empty when there is no provenance.
std::string note_provenance_text(std::optional<std::string_view> identifier,
                                 const std::optional<core::NotesUsage>& usage = std::nullopt);

}  // namespace elvarin::document_export
