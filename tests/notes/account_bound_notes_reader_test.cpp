// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "notes/account_bound_notes_reader.h"

#include <gtest/gtest.h>

#include "api_errors/client_refusals.h"
#include "support/raised.h"
#include "transcription/sealed_account_fixture.h"

namespace elvarin::notes {
namespace {

using transcription::SealedAccountTest;

TEST_F(SealedAccountTest, TheAccountBoundReaderOpensSealedNotesThePlaintextRouteRefuses) {
  EXPECT_TRUE(test_support::raised<api::ContentSealedError>([&] { plaintext_notes_reader(*api)->notes(meeting); }));

  const api::NotesEnvelope envelope = account_bound_notes_reader(*api, reads_options())->notes(meeting);
  EXPECT_EQ(envelope.notes.title, "Weekly");
  EXPECT_EQ(envelope.model, "m1");
  EXPECT_EQ(envelope.generated_at, "2026-01-01T00:00:00Z");
}

}  // namespace
}  // namespace elvarin::notes
