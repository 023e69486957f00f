// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/sealed_content_fixture.h"
#include "api_errors/problem_errors.h"
#include "custody/custody_record.h"
#include "export_flow/content_reader.h"

namespace elvarin::export_flow {
namespace {

// The running system's reader against the fake backend: the record's keys
// open what was sealed to them, and the reader keeps to the boundary given.
class SealedClientContentReaderTest : public api::SealedContentTest {
 protected:
  custody::CustodyRecord record() const {
    custody::CustodyRecordFields fields;
    fields.account_id = account;
    fields.state = custody::CustodyState::FULL;
    fields.captured_at = 1767225600.0;
    fields.recovery_secret = security::SecureBytes::copy_of(std::string(16, '\x71'));
    fields.uk_private = security::SecureBytes::copy_of(user_key);
    fields.uak_seed = security::SecureBytes::copy_of(user_key);
    fields.captured_rrev = 1;
    fields.captured_blob_digest = std::string(64, 'a');
    return custody::CustodyRecord::make(std::move(fields));
  }
  void write(std::string_view obj, std::string_view body) {
    api::SealedContentClient writer = sealed();
    writer.write_sealed_content(obj, meeting, std::as_bytes(std::span(body)), 0, custody(), key_id);
  }
};

TEST_F(SealedClientContentReaderTest, OpensEachSectionUnderTheRecordAndTheTrustedContext) {
  write("transcript", R"({"segments":[],"status":"final"})");
  write("notes", R"({"notes":{},"model":"m","generated_at":"2026-03-04T11:05:00Z"})");
  api::SealedContentClient client = sealed(false);
  SealedClientContentReader reader(client);

  const api::SealedRead transcript = reader.read_transcript(meeting, record(), custody::CustodyPurpose::RECOVERY,
                                                            trusted("transcript"), api->credential_boundary());
  EXPECT_EQ(transcript.representation, "sealed");
  EXPECT_EQ(transcript.revision, 1);
  ASSERT_TRUE(transcript.plaintext);
  EXPECT_EQ(transcript.plaintext->text(), R"({"segments":[],"status":"final"})");

  const api::SealedRead notes = reader.read_notes(meeting, record(), custody::CustodyPurpose::RECOVERY,
                                                  trusted("notes"), api->credential_boundary());
  ASSERT_TRUE(notes.plaintext);
  EXPECT_EQ(notes.plaintext->text(), R"({"notes":{},"model":"m","generated_at":"2026-03-04T11:05:00Z"})");
}

TEST_F(SealedClientContentReaderTest, AStaleBoundaryIsRefusedBeforeAnythingIsSent) {
  write("transcript", R"({"segments":[],"status":"final"})");
  api::SealedContentClient client = sealed(false);
  SealedClientContentReader reader(client);
  const std::size_t sent = backend.requests().size();
  EXPECT_THROW((void)reader.read_transcript(meeting, record(), custody::CustodyPurpose::RECOVERY, trusted("transcript"),
                                            api->credential_boundary() + 1),
               api::UnauthorizedError);
  EXPECT_EQ(backend.requests().size(), sent);
}

}  // namespace
}  // namespace elvarin::export_flow
