// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/pipeline_failure.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "core/error.h"
#include "core/json/json.h"
#include "transcription/cloud_transcriber.h"

namespace elvarin::ui {
namespace {

std::unique_ptr<api::QuotaExceededError> quota(const char* extensions, std::optional<std::string> detail) {
  api::ProblemMembers members;
  members.extensions = core::json::Value::parse(extensions);
  return std::make_unique<api::QuotaExceededError>("quota_exceeded", 402, std::move(detail), members);
}

struct Row {
  const char* name;
  std::function<std::unique_ptr<std::exception>()> failure;
  std::string expected;
};

TEST(FriendlyErrorTest, TheFirstMatchingRowGivesTheSentence) {
  const std::string allowance =
      "You've used this month's transcription minutes. Your recording is saved on this computer.";
  const std::vector<Row> rows = {
      {"allowance", [] { return quota(R"({"reason":"transcription_allowance"})", std::nullopt); }, allowance},
      {"allowance with a reset date and a plan",
       [] {
         return quota(R"({"reason":"transcription_allowance","period_end":"2026-04-01T00:00:00Z",)"
                      R"("upgrade_available":true})",
                      std::nullopt);
       },
       allowance + " Minutes reset on April 1. Choose a plan in Settings to keep transcribing."},
      {"legacy quota, 300-character detail", [] { return quota("{}", std::string(300, 'x')); }, std::string(300, 'x')},
      {"legacy quota, 301-character detail", [] { return quota("{}", std::string(301, 'x')); },
       std::string(kGenericProcessingFailure)},
      {"style limit reads like any other failure",
       [] { return quota(R"({"reason":"note_style_limit"})", std::string("Too many styles")); },
       std::string(kGenericProcessingFailure)},
      {"server no-speech failure",
       [] { return std::make_unique<transcription::CloudTranscriptionFailed>(std::string(transcription::kNoSpeech)); },
       std::string(kNoSpeechFailure)},
      {"unauthorized by code", [] { return std::make_unique<api::UnauthorizedError>("unauthorized", 401); },
       std::string(kSessionFailure)},
      {"sign in in the text",
       [] { return std::make_unique<core::RuntimeError>("Cloud mode requires signing in. Open Settings to sign in."); },
       std::string(kSessionFailure)},
      {"polling time-out",
       [] { return std::make_unique<core::RuntimeError>("Timed out after 1800 s waiting for the transcript."); },
       std::string(kConnectionFailure)},
      {"network, any case", [] { return std::make_unique<core::RuntimeError>("NETWORK unreachable"); },
       std::string(kConnectionFailure)},
      {"expired transcript",
       [] {
         return std::make_unique<transcription::CloudTranscriptExpired>(std::string(transcription::kTranscriptExpired));
       },
       std::string(kGenericProcessingFailure)},
      {"anything else", [] { return std::make_unique<std::runtime_error>("boom"); },
       std::string(kGenericProcessingFailure)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(friendly_error(*row.failure()), row.expected);
  }
}

TEST(FriendlyErrorTest, SignaturesPairTheTypeWithTheStatus) {
  EXPECT_EQ(failure_signature_of(api::UnauthorizedError("unauthorized", 401)),
            (FailureSignature{"UnauthorizedError", 401}));
  EXPECT_EQ(failure_signature_of(core::RuntimeError("x")), (FailureSignature{"RuntimeError", std::nullopt}));
  EXPECT_NE(failure_signature_of(api::UnauthorizedError("unauthorized", 401)),
            failure_signature_of(core::RuntimeError("x")));
  EXPECT_EQ(failure_details(core::RuntimeError("Boom: twice")), "RuntimeError: Boom: twice");
}

}  // namespace
}  // namespace elvarin::ui
