// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/account_bound_transcript_reader.h"

#include <gtest/gtest.h>

#include "api_errors/client_refusals.h"
#include "support/raised.h"
#include "transcription/sealed_account_fixture.h"

namespace elvarin::transcription {
namespace {

TEST_F(SealedAccountTest, TheAccountBoundReaderOpensASealedTranscriptThePlaintextRouteRefuses) {
  EXPECT_TRUE(
      test_support::raised<api::ContentSealedError>([&] { plaintext_transcript_reader(*api)->transcript(meeting); }));

  const auto reader = account_bound_transcript_reader(*api, reads_options());
  EXPECT_TRUE(reader->account_bound());
  const TranscriptRead read = reader->transcript(meeting);
  EXPECT_EQ(read.transcript.status, "final");
  EXPECT_EQ(read.transcript.pass, "batch");
  ASSERT_EQ(read.transcript.segments().size(), 1u);
  EXPECT_EQ(read.transcript.segments()[0].text, "Hi");
  EXPECT_EQ(read.meeting_id, std::nullopt);
}

}  // namespace
}  // namespace elvarin::transcription
