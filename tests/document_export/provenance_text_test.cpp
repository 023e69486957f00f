// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/provenance_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace elvarin::document_export {
namespace {

constexpr const char* kPrivacy = "Your meeting data is not used to train OpenAI models";

core::NotesUsage usage(std::optional<std::string> effective, std::optional<std::string> requested) {
  return core::NotesUsage{std::move(requested), std::move(effective)};
}

struct Case {
  const char* name;
  std::optional<std::string_view> identifier;
  std::optional<core::NotesUsage> usage;
  const char* text;
};

TEST(ProvenanceTextTest, NotesText) {
  const std::vector<Case> cases = {
      {"exact row in any case", "OPENAI/GPT-5.6-SOL", std::nullopt,
       "Generated with OpenAI GPT-5.6 Sol\nFlagship Model\nYour meeting data is not used to train OpenAI models"},
      {"every signal, the effective tier first", "openai/gpt-6-astra;effort=xhigh;mode=pro", usage("flex", "priority"),
       "Generated with OpenAI GPT-6 Astra\n"
       "Latest Frontier Model · Extra-High Reasoning · Pro Mode · Flex Processing\n"
       "Your meeting data is not used to train OpenAI models"},
      {"a blank effective tier gives way to the requested one", "openai/gpt-5;service_tier=flex",
       usage(" \t", "default"),
       "Generated with OpenAI GPT-5\nStandard Processing\nYour meeting data is not used to train OpenAI models"},
      {"the identifier's tier when usage has none", "openai/gpt-5; SERVICE_TIER = Priority ",
       usage(std::nullopt, std::nullopt),
       "Generated with OpenAI GPT-5\nPriority Processing\nYour meeting data is not used to train OpenAI models"},
      {"claude", "anthropic/claude-3-5-sonnet;effort=medium", std::nullopt,
       "Generated with Anthropic Claude 3 5 Sonnet\nMedium Reasoning"},
      {"bare gpt model", "gpt-4o-mini", std::nullopt, "Generated with GPT-4o Mini"},
      {"bare exact row", "gpt-6-astra", std::nullopt,
       "Generated with OpenAI GPT-6 Astra\nLatest Frontier Model\nYour meeting data is not used to train OpenAI "
       "models"},
      {"unknown provider and model", "acme_labs/fast_model", std::nullopt, "Generated with Acme Labs fast model"},
      {"known provider name", "assemblyai/universal", std::nullopt, "Generated with AssemblyAI universal"},
      {"a field without a value is ignored", "openai/gpt-5;effort", std::nullopt,
       "Generated with OpenAI GPT-5\nYour meeting data is not used to train OpenAI models"},
      {"the last repeated key counts", "openai/gpt-5;effort=low;effort=high", std::nullopt,
       "Generated with OpenAI GPT-5\nHigh Reasoning\nYour meeting data is not used to train OpenAI models"},
      {"unknown values give no phrase", "anthropic/claude-x;effort=extreme;mode=lite;service_tier=gold", std::nullopt,
       "Generated with Anthropic Claude X"},
      {"empty provider part", "/gpt-5", std::nullopt, "Generated with GPT-5"},
      {"empty fields are skipped", " ; ;google_ai/gemini_2;mode=PRO", usage("fast", std::nullopt),
       "Generated with Google Ai gemini 2\nPro Mode · Priority Processing"},
      {"separators only", " ; ;; ", std::nullopt, ""},
      {"blank", "   ", std::nullopt, ""},
      {"absent", std::nullopt, usage("flex", std::nullopt), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note_provenance_text(c.identifier, c.usage), c.text) << c.name;
    EXPECT_EQ(provider_provenance(c.identifier, c.usage).has_value(), *c.text != '\0') << c.name;
  }
}

TEST(ProvenanceTextTest, RecordFields) {
  const auto provenance = provider_provenance("openai/gpt-4o-mini;effort=max", usage("standard", std::nullopt));
  ASSERT_TRUE(provenance);
  EXPECT_EQ(
      *provenance,
      (ProviderProvenance{"OpenAI GPT-4o Mini", {"Maximum Reasoning", "Standard Processing"}, std::string(kPrivacy)}));
  const auto plain = provider_provenance("anthropic/claude-3-opus");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (ProviderProvenance{"Anthropic Claude 3 Opus", {}, std::nullopt}));
}

}  // namespace
}  // namespace elvarin::document_export
