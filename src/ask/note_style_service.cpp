// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_style_service.h"

#include "api/routes/content_client.h"
#include "api_errors/api_error.h"
#include "api_errors/problem_errors.h"
#include "core/copy/copy.h"
#include "core/unicode.h"
#include "net_port/transport_error.h"

namespace elvarin::ask {
namespace {

bool cancelled(CancelFlag cancel) { return cancel != nullptr && cancel->load(); }

void stop_if_cancelled(CancelFlag cancel) {
  if (cancelled(cancel)) throw NoteStyleCancelled();
}

void require_admission(const AdmissionCheck& admission) {
  if (!admission) return;
  bool admitted = false;
  try {
    admitted = admission();
  } catch (...) {
    admitted = false;
  }
  if (!admitted) throw NoteStyleNotAdmitted();
}

std::string_view invalid_request_text(NoteStyleOperation operation) {
  switch (operation) {
    case NoteStyleOperation::kGenerate:
      return kGenerateInvalid;
    case NoteStyleOperation::kSave:
      return kSaveInvalid;
    case NoteStyleOperation::kSetDefault:
      return kSetDefaultInvalid;
  }
  return kStyleGeneric;
}

// Failures after which a save may or may not have been stored.
bool save_outcome_known(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const api::UnauthorizedError&) {
    return true;
  } catch (const api::TokenExpiredError&) {
    return true;
  } catch (const api::QuotaExceededError&) {
    return true;
  } catch (const api::InvalidRequestError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

NoteStyleNotAdmitted::NoteStyleNotAdmitted() : NoteStyleError(core::copy_for("note_style.read_only.body")) {}

api::NoteStyleDraft ClientNoteStyleBackend::generate_note_style(std::string_view description,
                                                                const std::optional<std::string>& sample_notes,
                                                                std::optional<std::uint64_t> boundary) {
  return api::content_routes(client_).generate_note_style(description, sample_notes, boundary);
}

api::NoteStyle ClientNoteStyleBackend::create_note_style(std::string_view name, std::string_view instructions,
                                                         bool is_default, std::optional<std::uint64_t> boundary) {
  return api::content_routes(client_).create_note_style(name, instructions, is_default, boundary);
}

api::NoteStyle ClientNoteStyleBackend::update_note_style(std::string_view style_id, const api::NoteStylePatch& patch) {
  return api::content_routes(client_).update_note_style(style_id, patch);
}

NoteStyleError map_api_error(const std::exception_ptr& failure, NoteStyleOperation operation) {
  try {
    std::rethrow_exception(failure);
  } catch (const api::UnauthorizedError&) {
    return NoteStyleError(kStyleSignIn);
  } catch (const api::TokenExpiredError&) {
    return NoteStyleError(kStyleSignIn);
  } catch (const api::QuotaExceededError& error) {
    if (error.status() == 401) return NoteStyleError(kStyleSignIn);
    return NoteStyleError(kStyleQuota);
  } catch (const api::InvalidRequestError& error) {
    if (error.status() == 401) return NoteStyleError(kStyleSignIn);
    return NoteStyleError(invalid_request_text(operation));
  } catch (const api::ElvarinAPIError& error) {
    if (error.status() == 401) return NoteStyleError(kStyleSignIn);
    if (error.retryable()) return NoteStyleError(kStyleBusy, true);
    return NoteStyleError(kStyleGeneric);
  } catch (const net::TransportError&) {
    return NoteStyleError(kStyleTransport, true);
  } catch (const core::OSError&) {
    return NoteStyleError(kStyleTransport, true);
  } catch (const core::TimeoutError&) {
    return NoteStyleError(kStyleTransport, true);
  } catch (...) {
    return NoteStyleError(kStyleGeneric);
  }
}

StyleDraftResult generate_style_draft(NoteStyleBackend& backend, const std::optional<AssembledSamples>& samples,
                                      std::string_view description, const NoteStyleCall& call) {
  stop_if_cancelled(call.cancel);
  const std::string stripped = core::unicode::trim(description);
  const bool samples_blank = !samples || core::unicode::trim(samples->text).empty();
  if (samples_blank && stripped.empty()) throw NoteStyleError(kNoStyleText);

  std::optional<std::string> sample_text;
  std::size_t sample_chars = 0;
  bool shortened = false;
  if (samples) {
    std::u32string points = core::unicode::decode_lenient(samples->text);
    if (points.size() > SAMPLE_LIMIT) {
      points.resize(SAMPLE_LIMIT);
      shortened = true;
    }
    sample_chars = points.size();
    sample_text = core::unicode::encode(points);
  }
  if (core::unicode::length(stripped) > kDescriptionLimit) throw NoteStyleError(kDescriptionTooLong);

  stop_if_cancelled(call.cancel);
  require_admission(call.admission);
  api::NoteStyleDraft draft;
  try {
    draft = backend.generate_note_style(stripped, sample_text, call.credential_boundary);
  } catch (...) {
    stop_if_cancelled(call.cancel);
    throw map_api_error(std::current_exception(), NoteStyleOperation::kGenerate);
  }
  // A draft that arrives after the caller gave up is dropped.
  stop_if_cancelled(call.cancel);

  StyleDraftResult result;
  result.name = std::move(draft.name);
  result.instructions = std::move(draft.instructions);
  result.model = std::move(draft.model);
  if (samples) {
    result.included = samples->included;
    result.truncated = samples->truncated;
  }
  result.sample_chars = sample_chars;
  result.sample_shortened = shortened;
  return result;
}

api::NoteStyle save_style(NoteStyleBackend& backend, std::string_view name, std::string_view instructions,
                          bool make_default, const NoteStyleCall& call) {
  stop_if_cancelled(call.cancel);
  require_admission(call.admission);
  try {
    // A confirmed save is returned even if the caller cancelled meanwhile.
    return backend.create_note_style(name, instructions, make_default, call.credential_boundary);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (cancelled(call.cancel) || !save_outcome_known(failure)) throw NoteStyleSaveOutcomeUnknown();
    throw map_api_error(failure, NoteStyleOperation::kSave);
  }
}

api::NoteStyle set_default_style(NoteStyleBackend& backend, std::string_view style_id, CancelFlag cancel) {
  stop_if_cancelled(cancel);
  api::NoteStylePatch patch;
  patch.is_default = true;
  api::NoteStyle style;
  try {
    style = backend.update_note_style(style_id, patch);
  } catch (...) {
    stop_if_cancelled(cancel);
    throw map_api_error(std::current_exception(), NoteStyleOperation::kSetDefault);
  }
  stop_if_cancelled(cancel);
  return style;
}

}  // namespace elvarin::ask
