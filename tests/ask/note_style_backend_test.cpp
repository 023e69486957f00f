// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/client_test_support.h"
#include "ask/note_style_service.h"

namespace elvarin::ask {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;

// The service over a real client against the in-process backend.
class NoteStyleBackendTest : public api::BackendClientTest {};

TEST_F(NoteStyleBackendTest, DraftsSavesAndDefaultsThroughTheClient) {
  api::ElvarinClient client = this->client();
  ClientNoteStyleBackend styles(client);

  const StyleDraftResult draft = generate_style_draft(styles, std::nullopt, " Short notes ");
  EXPECT_EQ(draft.model, "fake-model");
  // The recorded body is parsed and dumped again, so the check compares JSON content rather than
  // spacing. Missing samples go out as an explicit null, not as an absent member.
  EXPECT_EQ(Value::parse(backend.requests_to("POST", "/v1/note-styles/generate").at(0).body).dump(),
            R"({"description":"Short notes","sample_notes":null})");

  const api::NoteStyle saved =
      save_style(styles, "Brief", "Short.", false, {.credential_boundary = client.credential_boundary()});
  EXPECT_EQ(Value::parse(backend.requests_to("POST", "/v1/note-styles").at(0).body).dump(),
            R"({"name":"Brief","instructions":"Short.","is_default":false})");
  EXPECT_TRUE(set_default_style(styles, saved.id).is_default);
  // The id from the create reply forms the path, and the body holds is_default alone, so the
  // request says nothing about name or instructions.
  EXPECT_EQ(Value::parse(backend.requests_to("PATCH", "/v1/note-styles/" + saved.id).at(0).body).dump(),
            R"({"is_default":true})");
}

TEST_F(NoteStyleBackendTest, ServerFailuresBecomeFixedSentences) {
  api::ElvarinClient client = this->client();
  ClientNoteStyleBackend styles(client);

  // The fault brings its own texts, yet the error must equal the fixed sentence, so neither "Down"
  // nor "secret detail" gets through to the message.
  backend.fail("POST", "/v1/note-styles/generate",
               Fault::problem(503, "provider_unavailable", "Down", "secret detail"));
  try {
    (void)generate_style_draft(styles, std::nullopt, "Short notes");
    FAIL() << "drafted";
  } catch (const NoteStyleError& error) {
    EXPECT_EQ(error.message(), kStyleBusy);
    EXPECT_TRUE(error.retryable());
  }

  // A 500 doesn't tell whether the style was stored, so the save reports an unknown outcome
  // instead of an ordinary failure.
  backend.fail("POST", "/v1/note-styles", Fault::problem(500, "internal"));
  EXPECT_THROW((void)save_style(styles, "Brief", "Short."), NoteStyleSaveOutcomeUnknown);

  backend.fail("POST", "/v1/note-styles", Fault::problem(400, "invalid_request", "Bad", "name too long"));
  try {
    (void)save_style(styles, "Brief", "Short.");
    FAIL() << "saved";
  } catch (const NoteStyleSaveOutcomeUnknown&) {
    // Handlers are tried in order, so an unknown outcome is caught here and can't pass for the
    // definite rejection checked below.
    FAIL() << "outcome reported unknown";
  } catch (const NoteStyleError& error) {
    EXPECT_EQ(error.message(), kSaveInvalid);
  }
}

}  // namespace
}  // namespace elvarin::ask
