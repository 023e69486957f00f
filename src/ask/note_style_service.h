// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/content_route_args.h"
#include "api/wire/content/note_style_records.h"
#include "ask/note_sample_extraction.h"
#include "core/error.h"

namespace elvarin::ask {

// Drafting, saving and defaulting note styles through the backend, with one
// fixed sentence per failure. Blocking: callers run each operation on a
// worker with a client of its own.

inline constexpr std::size_t SAMPLE_LIMIT = 30'000;
inline constexpr std::size_t kDescriptionLimit = 2'000;

inline constexpr std::string_view kNoStyleText =
    "No readable text was found in those files. Add a short description of the style you want, or try a DOCX, PDF, "
    "text or Markdown file.";
inline constexpr std::string_view kDescriptionTooLong =
    "That description is too long. Shorten it to about 2,000 characters.";
inline constexpr std::string_view kStyleSignIn = "Sign in again to create a note style.";
inline constexpr std::string_view kGenerateInvalid =
    "Add a short description of the style you want, or drop in a note file we can read.";
inline constexpr std::string_view kSaveInvalid =
    "That style is too long or its name is invalid. Shorten the name to 80 characters and the instructions to "
    "8,000, then save again.";
inline constexpr std::string_view kSetDefaultInvalid = "Elvarin could not make that your default style. Try again.";
inline constexpr std::string_view kStyleQuota = "You have reached your plan's note-style limit.";
inline constexpr std::string_view kStyleBusy = "The service is busy. Try again in a moment.";
inline constexpr std::string_view kStyleTransport =
    "Elvarin could not reach the service. Check your connection and try again.";
inline constexpr std::string_view kStyleGeneric = "Elvarin could not create that note style.";
inline constexpr std::string_view kStyleSaveUnconfirmed =
    "Elvarin could not confirm whether that style was saved. Check your note styles before saving again.";

struct StyleDraftResult {
  std::string name;
  std::string instructions;
  std::string model;
  std::vector<std::string> included;
  std::vector<std::string> truncated;
  std::size_t sample_chars = 0;
  bool sample_shortened = false;
};

// A failure with the sentence to show; retryable when trying again may help.
class NoteStyleError : public core::Error {
 public:
  explicit NoteStyleError(std::string_view message, bool retryable = false)
      : core::Error(std::string(message)), retryable_(retryable) {}
  bool retryable() const noexcept { return retryable_; }
  std::string_view type_token() const noexcept override { return "NoteStyleError"; }

 private:
  bool retryable_;
};

// Writing is no longer admitted on this PC.
class NoteStyleNotAdmitted : public NoteStyleError {
 public:
  NoteStyleNotAdmitted();
  std::string_view type_token() const noexcept override { return "NoteStyleNotAdmitted"; }
};

// A save failed in a way that leaves open whether the style exists.
class NoteStyleSaveOutcomeUnknown : public NoteStyleError {
 public:
  NoteStyleSaveOutcomeUnknown() : NoteStyleError(kStyleSaveUnconfirmed) {}
  std::string_view type_token() const noexcept override { return "NoteStyleSaveOutcomeUnknown"; }
};

// The caller cancelled between checkpoints; not a NoteStyleError.
class NoteStyleCancelled : public core::Error {
 public:
  NoteStyleCancelled() : core::Error("The note-style operation was cancelled.") {}
  std::string_view type_token() const noexcept override { return "NoteStyleCancelled"; }
};

enum class NoteStyleOperation { kGenerate, kSave, kSetDefault };

// The three backend calls this layer makes.
class NoteStyleBackend {
 public:
  virtual ~NoteStyleBackend() = default;
  virtual api::NoteStyleDraft generate_note_style(std::string_view description,
                                                  const std::optional<std::string>& sample_notes,
                                                  std::optional<std::uint64_t> boundary) = 0;
  virtual api::NoteStyle create_note_style(std::string_view name, std::string_view instructions, bool is_default,
                                           std::optional<std::uint64_t> boundary) = 0;
  virtual api::NoteStyle update_note_style(std::string_view style_id, const api::NoteStylePatch& patch) = 0;
};

// The backend calls on one client (borrowed; same thread as the client).
class ClientNoteStyleBackend final : public NoteStyleBackend {
 public:
  explicit ClientNoteStyleBackend(api::ElvarinClient& client) : client_(client) {}
  api::NoteStyleDraft generate_note_style(std::string_view description, const std::optional<std::string>& sample_notes,
                                          std::optional<std::uint64_t> boundary) override;
  api::NoteStyle create_note_style(std::string_view name, std::string_view instructions, bool is_default,
                                   std::optional<std::uint64_t> boundary) override;
  api::NoteStyle update_note_style(std::string_view style_id, const api::NoteStylePatch& patch) override;

 private:
  api::ElvarinClient& client_;
};

// Set only by the caller; read here at fixed points.
using CancelFlag = const std::atomic<bool>*;
// Answers whether writing is still admitted; one that throws refuses.
using AdmissionCheck = std::function<bool()>;

struct NoteStyleCall {
  CancelFlag cancel = nullptr;
  std::optional<std::uint64_t> credential_boundary;
  AdmissionCheck admission;  // empty: not tested
};

StyleDraftResult generate_style_draft(NoteStyleBackend& backend, const std::optional<AssembledSamples>& samples,
                                      std::string_view description = {}, const NoteStyleCall& call = {});
api::NoteStyle save_style(NoteStyleBackend& backend, std::string_view name, std::string_view instructions,
                          bool make_default = false, const NoteStyleCall& call = {});
// No credential boundary and no admission check are used.
api::NoteStyle set_default_style(NoteStyleBackend& backend, std::string_view style_id, CancelFlag cancel = nullptr);

// The fixed failure for a failed call of `operation`.
NoteStyleError map_api_error(const std::exception_ptr& failure, NoteStyleOperation operation);

}  // namespace elvarin::ask
