// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_style_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "net_port/transport_error.h"

namespace elvarin::ask {
namespace {

// Records what it was asked; `during` runs inside each call (to cancel or
// fail it) before the answer is given.
class FakeStyleBackend final : public NoteStyleBackend {
 public:
  // Arguments are recorded before `during` runs, so a call that throws or cancels still counts in
  // `calls`.
  api::NoteStyleDraft generate_note_style(std::string_view description, const std::optional<std::string>& sample_notes,
                                          std::optional<std::uint64_t> boundary) override {
    calls.push_back("generate");
    sent_description = std::string(description);
    sent_samples = sample_notes;
    sent_boundary = boundary;
    if (during) during();
    return {"Brief", "Keep it short.", "fake-model"};
  }
  // Name, instructions and default flag are joined into one entry, so a single comparison checks
  // the call and its exact text, including any spaces left around the name.
  api::NoteStyle create_note_style(std::string_view name, std::string_view instructions, bool is_default,
                                   std::optional<std::uint64_t> boundary) override {
    calls.push_back("create " + std::string(name) + "|" + std::string(instructions) + (is_default ? "|default" : ""));
    sent_boundary = boundary;
    if (during) during();
    return style(is_default);
  }
  // Notes only whether the patch carries is_default, and leaves sent_boundary alone because this
  // call takes no boundary.
  api::NoteStyle update_note_style(std::string_view style_id, const api::NoteStylePatch& patch) override {
    calls.push_back("update " + std::string(style_id) + (patch.is_default.has_value() ? " is_default" : ""));
    if (during) during();
    return style(true);
  }

  // A canned reply: only is_default follows the caller, so the returned name and instructions
  // don't reflect what was sent.
  static api::NoteStyle style(bool is_default) {
    api::NoteStyle made;
    made.id = "0190d3a0-0000-7000-8000-000000000001";
    made.name = "Brief";
    made.instructions = "Keep it short.";
    made.is_default = is_default;
    return made;
  }

  std::vector<std::string> calls;
  std::string sent_description;
  std::optional<std::string> sent_samples;
  std::optional<std::uint64_t> sent_boundary;
  // Empty by default, and tested before use because invoking an empty std::function throws
  // std::bad_function_call.
  std::function<void()> during;
};

// The size is read from samples.text because `text` has been moved from by then. It counts bytes,
// so total_chars equals the character count only for ASCII text; "é" in UTF-8 counts as 2.
AssembledSamples samples_of(std::string text) {
  AssembledSamples samples;
  samples.text = std::move(text);
  samples.included = {"a.txt", "b.pdf"};
  samples.truncated = {"b.pdf"};
  samples.total_chars = samples.text.size();
  return samples;
}

// What a failing call raised, when it raised an `Error`.
struct Failure {
  std::string message;
  bool retryable = false;
};

template <typename Error, typename Call>
Failure failure_of(Call&& call) {
  // Another exception type isn't caught here and leaves the helper, which fails the calling test.
  // If nothing is thrown, ADD_FAILURE records it and an empty Failure is returned; FAIL wouldn't
  // compile here, as it needs a function returning void.
  try {
    call();
  } catch (const Error& error) {
    return {error.message(), error.retryable()};
  }
  ADD_FAILURE() << "no failure of the expected type";
  return {};
}

TEST(NoteStyleDraftTest, SendsTheStrippedDescriptionAndSamples) {
  FakeStyleBackend backend;
  const StyleDraftResult draft =
      generate_style_draft(backend, samples_of("=== Sample 1 ===\nx"), "  Short notes \n", {.credential_boundary = 7});
  EXPECT_EQ(backend.sent_description, "Short notes");
  EXPECT_EQ(backend.sent_samples, std::optional<std::string>("=== Sample 1 ===\nx"));
  EXPECT_EQ(backend.sent_boundary, std::optional<std::uint64_t>(7));
  EXPECT_EQ(draft.name, "Brief");
  EXPECT_EQ(draft.instructions, "Keep it short.");
  EXPECT_EQ(draft.model, "fake-model");
  EXPECT_EQ(draft.included, (std::vector<std::string>{"a.txt", "b.pdf"}));
  EXPECT_EQ(draft.truncated, std::vector<std::string>{"b.pdf"});
  // "=== Sample 1 ===" is 16 characters, and the newline and "x" make 18.
  EXPECT_EQ(draft.sample_chars, 18u);
  EXPECT_FALSE(draft.sample_shortened);
}

// Empty samples and no samples are different requests: the first sends an empty string, the second
// no value. The description alone is enough to allow both.
TEST(NoteStyleDraftTest, EmptySamplesAreSentEmptyAndNoSamplesAsNull) {
  FakeStyleBackend backend;
  (void)generate_style_draft(backend, samples_of(""), "Bullets");
  EXPECT_EQ(backend.sent_samples, std::optional<std::string>(""));
  (void)generate_style_draft(backend, std::nullopt, "Bullets");
  EXPECT_EQ(backend.sent_samples, std::nullopt);
  const StyleDraftResult none = generate_style_draft(backend, std::nullopt, "Bullets");
  EXPECT_TRUE(none.included.empty());
  EXPECT_EQ(none.sample_chars, 0u);
}

TEST(NoteStyleDraftTest, CutsLongSamplesByCharacters) {
  std::string long_text;
  // Each "é" is two bytes in UTF-8, so the text is 40,000 characters but 80,000 bytes.
  for (int i = 0; i < 40'000; ++i) long_text += "\xc3\xa9";
  FakeStyleBackend backend;
  const StyleDraftResult draft = generate_style_draft(backend, samples_of(long_text));
  EXPECT_EQ(draft.sample_chars, SAMPLE_LIMIT);
  EXPECT_TRUE(draft.sample_shortened);
  // Cutting by characters leaves SAMPLE_LIMIT two-byte characters, hence twice that many bytes. A
  // cut by bytes would leave half as much and could split a character.
  EXPECT_EQ(backend.sent_samples->size(), 2 * SAMPLE_LIMIT);
}

TEST(NoteStyleDraftTest, RefusesBeforeAnyRequest) {
  struct Case {
    std::string label;
    std::optional<AssembledSamples> samples;
    std::string description;
    std::string_view message;
  };
  // Samples holding only whitespace count as no text at all. The long description is still 2,001
  // characters once its outer spaces are stripped, one more than the longest accepted length.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, " \t", kNoStyleText},
      {"blank_samples", samples_of(" \n "), "", kNoStyleText},
      {"description_too_long", std::nullopt, " " + std::string(2001, 'd') + " ", kDescriptionTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new backend for each case, so the empty call list speaks for this case alone.
    FakeStyleBackend backend;
    const Failure error =
        failure_of<NoteStyleError>([&] { (void)generate_style_draft(backend, c.samples, c.description); });
    EXPECT_EQ(error.message, c.message);
    EXPECT_FALSE(error.retryable);
    EXPECT_TRUE(backend.calls.empty());
  }
  // The other side of the limit: exactly 2,000 characters must go out as a request.
  FakeStyleBackend backend;
  (void)generate_style_draft(backend, std::nullopt, std::string(2000, 'd'));
  EXPECT_EQ(backend.calls.size(), 1u);
}

TEST(NoteStyleDraftTest, CancellationAndAdmissionStopIt) {
  std::atomic<bool> cancel{true};
  FakeStyleBackend backend;
  // With the flag already set, the draft must stop before the backend is reached.
  EXPECT_THROW((void)generate_style_draft(backend, std::nullopt, "x", {.cancel = &cancel}), NoteStyleCancelled);
  EXPECT_TRUE(backend.calls.empty());

  cancel = false;
  // Here the flag is set while the request runs. The backend still answers normally, but the draft
  // is discarded and the caller gets the cancellation. The count is 1 because the first attempt
  // never got this far.
  backend.during = [&] { cancel = true; };
  EXPECT_THROW((void)generate_style_draft(backend, std::nullopt, "x", {.cancel = &cancel}), NoteStyleCancelled);
  EXPECT_EQ(backend.calls.size(), 1u);

  backend.during = [&] { throw api::InternalError("internal", 500); };
  EXPECT_THROW((void)generate_style_draft(backend, std::nullopt, "x", {.cancel = &cancel}), NoteStyleCancelled);

  FakeStyleBackend admitted;
  // A check that throws is treated like one that answers no: the caller sees the same fixed
  // message, and the runtime_error doesn't escape.
  const std::vector<std::pair<std::string, AdmissionCheck>> refusals = {
      {"answers_no", [] { return false; }},
      {"throws", []() -> bool { throw std::runtime_error("lock"); }},
  };
  for (const auto& [label, check] : refusals) {
    SCOPED_TRACE(label);
    // The init-capture gives the lambda an ordinary reference to `check`, since some compilers
    // refuse to capture a structured binding directly.
    const Failure error = failure_of<NoteStyleNotAdmitted>(
        [&, &check = check] { (void)generate_style_draft(admitted, std::nullopt, "x", {.admission = check}); });
    EXPECT_EQ(error.message,
              "This PC is read-only right now, so note styles can't be created or saved. Your draft is kept.");
    EXPECT_FALSE(error.retryable);
  }
  // Both refusals used this backend, so an empty list shows that admission is checked before a
  // request is sent.
  EXPECT_TRUE(admitted.calls.empty());
}

// One row drives two runs: the backend raises the same error for a draft and for a save, and the
// row holds the expected result of each.
struct MappingCase {
  std::string label;
  std::function<void()> raise;
  std::string_view generate;  // the draft's message
  // Applies to the draft only; in this table a failed save is never retryable.
  bool retryable;
  bool save_unknown;  // a save ends with the unconfirmed message
  std::string_view save;
};

TEST(NoteStyleErrorMappingTest, EachFailureGetsItsFixedSentence) {
  // A save fails definitely only for the unauthorized, expired token, stale session, quota and
  // invalid request errors. The other rows leave it unconfirmed, since the style may have been
  // stored. The exception type matters, not just the status: a plain ElvarinAPIError with 401 asks
  // a draft to sign in, yet leaves a save unconfirmed, unlike UnauthorizedError with the same
  // status.
  const std::vector<MappingCase> cases = {
      {"unauthorized", [] { throw api::UnauthorizedError("unauthorized", 401, "server prose"); }, kStyleSignIn, false,
       false, kStyleSignIn},
      {"token_expired", [] { throw api::TokenExpiredError("token_expired", 401); }, kStyleSignIn, false, false,
       kStyleSignIn},
      {"stale_session", [] { throw api::stale_session_refusal(); }, kStyleSignIn, false, false, kStyleSignIn},
      {"other_401", [] { throw api::ElvarinAPIError("odd", 401); }, kStyleSignIn, false, true, kStyleSaveUnconfirmed},
      {"quota", [] { throw api::QuotaExceededError("quota_exceeded", 402); }, kStyleQuota, false, false, kStyleQuota},
      {"invalid", [] { throw api::InvalidRequestError("invalid_request", 400); }, kGenerateInvalid, false, false,
       kSaveInvalid},
      {"rate_limited", [] { throw api::RateLimitedError("rate_limited", 429); }, kStyleBusy, true, true,
       kStyleSaveUnconfirmed},
      {"internal", [] { throw api::InternalError("internal", 500); }, kStyleBusy, true, true, kStyleSaveUnconfirmed},
      {"transport", [] { throw net::TransportError(net::TransportFailure::kConnect); }, kStyleTransport, true, true,
       kStyleSaveUnconfirmed},
      {"connection", [] { throw api::ConnectionError("The connection failed."); }, kStyleTransport, true, true,
       kStyleSaveUnconfirmed},
      {"timeout", [] { throw core::TimeoutError("timed out"); }, kStyleTransport, true, true, kStyleSaveUnconfirmed},
      {"forbidden", [] { throw api::ForbiddenError("forbidden", 403); }, kStyleGeneric, false, true,
       kStyleSaveUnconfirmed},
      {"too_large", [] { throw api::PayloadTooLargeError("payload_too_large", 413); }, kStyleGeneric, false, true,
       kStyleSaveUnconfirmed},
      {"undecodable", [] { throw core::ValueError("missing member"); }, kStyleGeneric, false, true,
       kStyleSaveUnconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeStyleBackend backend;
    backend.during = c.raise;
    const Failure drafted = failure_of<NoteStyleError>([&] { (void)generate_style_draft(backend, std::nullopt, "x"); });
    EXPECT_EQ(drafted.message, c.generate);
    EXPECT_EQ(drafted.retryable, c.retryable);

    // The unconfirmed outcome is caught first, so the second handler sees definite failures only.
    // Each handler also checks save_unknown, which makes landing in the wrong one a test failure
    // even if the message happened to match.
    try {
      (void)save_style(backend, "Brief", "Short.");
      ADD_FAILURE() << "saved";
    } catch (const NoteStyleSaveOutcomeUnknown& error) {
      EXPECT_TRUE(c.save_unknown);
      EXPECT_EQ(error.message(), kStyleSaveUnconfirmed);
      // Not retryable although the draft may be for the same error: repeating a save that did go
      // through could create the style twice.
      EXPECT_FALSE(error.retryable());
    } catch (const NoteStyleError& error) {
      EXPECT_FALSE(c.save_unknown);
      EXPECT_EQ(error.message(), c.save);
      EXPECT_FALSE(error.retryable());
    }
  }
  // The mapping is called directly here because the loop covers drafts and saves only. An invalid
  // request has a separate sentence for each of the three operations.
  EXPECT_EQ(map_api_error(std::make_exception_ptr(api::InvalidRequestError("invalid_request", 400)),
                          NoteStyleOperation::kSetDefault)
                .message(),
            kSetDefaultInvalid);
}

TEST(NoteStyleSaveTest, SavesAsOneRequestAndKeepsAConfirmedSave) {
  FakeStyleBackend backend;
  std::atomic<bool> cancel{false};
  // The flag is set during the request, but the backend confirms the style. The save must return
  // it instead of reporting a cancellation, because the style now exists.
  backend.during = [&] { cancel = true; };
  const api::NoteStyle saved =
      save_style(backend, " Brief ", "Short.", true, {.cancel = &cancel, .credential_boundary = 3});
  EXPECT_TRUE(saved.is_default);
  // The name goes out with its spaces, hence the two blanks after "create"; unlike a draft's
  // description, it isn't stripped.
  EXPECT_EQ(backend.calls, std::vector<std::string>{"create  Brief |Short.|default"});
  EXPECT_EQ(backend.sent_boundary, std::optional<std::uint64_t>(3));
}

TEST(NoteStyleSaveTest, CancellationBeforeOrDuringAFailedSave) {
  std::atomic<bool> cancel{true};
  FakeStyleBackend backend;
  // Nothing was sent yet, so this is a plain cancellation with no doubt about the outcome.
  EXPECT_THROW((void)save_style(backend, "Brief", "Short.", false, {.cancel = &cancel}), NoteStyleCancelled);
  EXPECT_TRUE(backend.calls.empty());

  cancel = false;
  // Without the cancellation, this 400 would be a definite rejection, as in the mapping table.
  // With the flag set during the call, the save reports an unknown outcome instead.
  backend.during = [&] {
    cancel = true;
    throw api::InvalidRequestError("invalid_request", 400);
  };
  EXPECT_THROW((void)save_style(backend, "Brief", "Short.", false, {.cancel = &cancel}), NoteStyleSaveOutcomeUnknown);

  // A separate backend, because the earlier one already holds a recorded create call.
  FakeStyleBackend refused;
  EXPECT_THROW((void)save_style(refused, "Brief", "Short.", false, {.admission = [] { return false; }}),
               NoteStyleNotAdmitted);
  EXPECT_TRUE(refused.calls.empty());
}

TEST(NoteStyleDefaultTest, PatchesOnlyTheDefaultFlag) {
  FakeStyleBackend backend;
  EXPECT_TRUE(set_default_style(backend, "style-1").is_default);
  EXPECT_EQ(backend.calls, std::vector<std::string>{"update style-1 is_default"});

  std::atomic<bool> cancel{false};
  // Unlike a save, setting the default reports a cancellation even when the backend confirmed the
  // change.
  backend.during = [&] { cancel = true; };
  EXPECT_THROW((void)set_default_style(backend, "style-1", &cancel), NoteStyleCancelled);

  // The flag must be cleared first, or the call would end as cancelled and never show how the 429
  // is mapped. Here the busy error stays retryable, whereas the same error makes a save
  // unconfirmed.
  cancel = false;
  backend.during = [] { throw api::RateLimitedError("rate_limited", 429); };
  const Failure busy = failure_of<NoteStyleError>([&] { (void)set_default_style(backend, "style-1", &cancel); });
  EXPECT_EQ(busy.message, kStyleBusy);
  EXPECT_TRUE(busy.retryable);
}

}  // namespace
}  // namespace elvarin::ask
