// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/provenance_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/unicode.h"

namespace elvarin::document_export {
namespace {

// Turns a model identifier such as "openai/gpt-6-astra;effort=high", with optional usage data,
// into short display lines. The identifier is cut at semicolons: the first non-blank field is the
// identity, later ones are key=value parameters. A table gives the name of a known identity, and
// other names are built from their pieces. Phrase tables then turn effort and tier into quality
// signals, and a value they lack adds none. Lookups use lowered text, so table keys must be lower
// case.
struct KnownModel {
  std::string_view identity;  // lower case
  std::string_view name;
  std::string_view signal;
  bool openai;
};

// The whole identity must match, so a model that may come with or without its provider prefix
// needs a row for each spelling. A row also decides whether the privacy line is shown.
constexpr std::array<KnownModel, 3> kKnownModels = {{
    {"openai/gpt-5.6-sol", "OpenAI GPT-5.6 Sol", "Flagship Model", true},
    {"openai/gpt-6-astra", "OpenAI GPT-6 Astra", "Latest Frontier Model", true},
    {"gpt-6-astra", "OpenAI GPT-6 Astra", "Latest Frontier Model", true},
}};

using Phrases = std::array<std::pair<std::string_view, std::string_view>, 5>;

// Holds names whose capitals title_case would not give: "openai" would come out as "Openai".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kProviderNames = {{
    {"openai", "OpenAI"},
    {"anthropic", "Anthropic"},
    {"assemblyai", "AssemblyAI"},
}};
constexpr Phrases kEffortPhrases = {{
    {"low", "Low Reasoning"},
    {"medium", "Medium Reasoning"},
    {"high", "High Reasoning"},
    {"xhigh", "Extra-High Reasoning"},
    {"max", "Maximum Reasoning"},
}};
constexpr Phrases kTierPhrases = {{
    {"fast", "Priority Processing"},
    {"priority", "Priority Processing"},
    {"default", "Standard Processing"},
    {"standard", "Standard Processing"},
    {"flex", "Flex Processing"},
}};
constexpr std::string_view kProModePhrase = "Pro Mode";
constexpr std::string_view kSignalSeparator = " · ";

// The returned view points into the table's string literals, so it stays valid after the call.
template <class Table>
std::optional<std::string_view> look_up(const Table& table, std::string_view key) {
  for (const auto& [from, to] : table) {
    if (from == key) return to;
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  return core::unicode::encode(core::unicode::to_lower(core::unicode::decode_lenient(text)));
}

std::string trimmed(std::string_view text) { return core::unicode::trim(text); }

// Keeps empty pieces: "a--b" split at '-' gives "a", "" and "b". Empty text gives one empty piece,
// so the result is never empty and front() is valid for callers.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    pieces.emplace_back(text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
    if (end == std::string_view::npos) return pieces;
    begin = end + 1;
  }
}

std::string blanks_for_underscores(std::string text) {
  for (char& c : text) {
    if (c == '_') c = ' ';
  }
  return text;
}

// A letter after a cased letter is lowered, any other letter raised:
// "mini" -> "Mini", "4o" -> "4O".
std::string title_case(std::string_view text) {
  const std::u32string decoded = core::unicode::decode_lenient(text);
  std::u32string out;
  out.reserve(decoded.size());
  bool after_cased = false;
  for (const char32_t c : decoded) {
    const std::u32string_view one(&c, 1);
    // Case mapping works on strings because one character can become several, as when "ß" is
    // raised to "SS".
    out += after_cased ? core::unicode::to_lower(one) : core::unicode::to_upper(one);
    after_cased = core::unicode::is_cased(c);
  }
  return core::unicode::encode(out);
}

// `prefix` is lower case.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

std::string model_name(std::string_view model) {
  if (starts_with_any_case(model, "gpt-")) {
    // The first piece after "gpt-" stays as written and only later ones are title-cased:
    // "gpt-4o-mini" becomes "GPT-4o Mini".
    const std::vector<std::string> pieces = split(model.substr(4), '-');
    std::string name = "GPT-" + pieces.front();
    for (std::size_t i = 1; i < pieces.size(); ++i) name += " " + title_case(pieces[i]);
    return name;
  }
  if (starts_with_any_case(model, "claude-")) {
    // The prefix is split along with the rest, so it gets its capital too: "claude-opus-4" becomes
    // "Claude Opus 4".
    std::vector<std::string> pieces = split(model, '-');
    for (auto& piece : pieces) piece = title_case(piece);
    return fmt::format("{}", fmt::join(pieces, " "));
  }
  return blanks_for_underscores(std::string(model));
}

std::optional<std::string> provider_name(std::string_view provider) {
  // No provider means no provider word, so the caller shows the model name alone.
  if (provider.empty()) return std::nullopt;
  if (const auto known = look_up(kProviderNames, lower(provider))) return std::string(*known);
  return title_case(blanks_for_underscores(std::string(provider)));
}

// The first text tier with something other than white space, trimmed and
// lowered: the effective one, the requested one, then the identifier's.
std::optional<std::string> service_tier(const std::optional<core::NotesUsage>& usage,
                                        const std::map<std::string, std::string>& parameters) {
  // The order of insertion is the order of preference; the loop below stops at the first usable
  // entry.
  std::vector<std::optional<std::string>> candidates;
  if (usage) {
    candidates.push_back(usage->service_tier);
    candidates.push_back(usage->requested_service_tier);
  }
  if (const auto found = parameters.find("service_tier"); found != parameters.end()) {
    candidates.push_back(found->second);
  }
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    std::string tier = trimmed(*candidate);
    // A tier without a phrase still ends the search: an unknown effective tier hides a known
    // requested one, and no tier signal is shown.
    if (!tier.empty()) return lower(tier);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProviderProvenance> provider_provenance(std::optional<std::string_view> identifier,
                                                      const std::optional<core::NotesUsage>& usage) {
  if (!identifier) return std::nullopt;
  std::vector<std::string> fields;
  // Blank fields are dropped before the identity is chosen, so " ; openai/x" still has "openai/x"
  // as its identity.
  for (const auto& field : split(*identifier, ';')) {
    std::string kept = trimmed(field);
    if (!kept.empty()) fields.push_back(std::move(kept));
  }
  if (fields.empty()) return std::nullopt;

  // This refers into `fields`, which must not grow or shrink from here on.
  const std::string& identity = fields.front();
  std::map<std::string, std::string> parameters;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    const std::size_t equals = fields[i].find('=');
    if (equals == std::string::npos) continue;
    // Cut at the first '=', so "a=b=c" stores "b=c" under "a". A repeated key keeps its last
    // value: "effort=low;effort=high" leaves "high".
    parameters[lower(trimmed(fields[i].substr(0, equals)))] = lower(trimmed(fields[i].substr(equals + 1)));
  }

  ProviderProvenance provenance;
  bool openai = false;
  const std::string lowered_identity = lower(identity);
  const auto known = std::find_if(kKnownModels.begin(), kKnownModels.end(),
                                  [&](const KnownModel& row) { return row.identity == lowered_identity; });
  if (known != kKnownModels.end()) {
    provenance.provider_and_model = std::string(known->name);
    provenance.quality_signals.emplace_back(known->signal);
    openai = known->openai;
  } else {
    // Only the first slash separates provider from model: "a/b/c" gives provider "a" and model
    // "b/c". Without a slash the whole identity is the model.
    const std::size_t slash = identity.find('/');
    const std::string provider = slash == std::string::npos ? std::string() : identity.substr(0, slash);
    const std::string model = slash == std::string::npos ? identity : identity.substr(slash + 1);
    const auto shown_provider = provider_name(provider);
    provenance.provider_and_model = shown_provider ? *shown_provider + " " + model_name(model) : model_name(model);
    // Tests the provider as given, not the model name, so an unlisted "gpt-x" without a provider
    // gets no privacy statement.
    openai = lower(provider) == "openai";
  }

  // A missing parameter reads as empty text, which matches neither an effort phrase nor "pro", so
  // it adds no signal.
  const auto parameter = [&parameters](const char* key) -> std::string {
    const auto found = parameters.find(key);
    return found == parameters.end() ? std::string() : found->second;
  };
  // Signals are shown in the order they are added: model signal, effort, mode, tier.
  if (const auto effort = look_up(kEffortPhrases, parameter("effort"))) {
    provenance.quality_signals.emplace_back(*effort);
  }
  if (parameter("mode") == "pro") provenance.quality_signals.emplace_back(kProModePhrase);
  if (const auto tier = service_tier(usage, parameters)) {
    if (const auto phrase = look_up(kTierPhrases, *tier)) provenance.quality_signals.emplace_back(*phrase);
  }
  if (openai) provenance.privacy_statement = std::string(kOpenAiPrivacyLine);
  return provenance;
}

std::string note_provenance_text(std::optional<std::string_view> identifier,
                                 const std::optional<core::NotesUsage>& usage) {
  // For "openai/gpt-6-astra;effort=high;mode=pro" without usage, the lines are "Generated with
  // OpenAI GPT-6 Astra", then "Latest Frontier Model · High Reasoning · Pro Mode", then the
  // privacy line. An identifier that is absent or has no non-blank field gives empty text.
  const auto provenance = provider_provenance(identifier, usage);
  if (!provenance) return {};
  std::string text = "Generated with " + provenance->provider_and_model;
  if (!provenance->quality_signals.empty()) {
    text += fmt::format("\n{}", fmt::join(provenance->quality_signals, kSignalSeparator));
  }
  if (provenance->privacy_statement) text += "\n" + *provenance->privacy_statement;
  return text;
}

}  // namespace elvarin::document_export
