// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/recovery_decision.h"

#include <algorithm>

#include "core/diagnostics/runtime_logging.h"
#include "core/text_rules.h"

namespace elvarin::transcription {
namespace {

// Reduces what a transcriber's last fetch showed to fixed words and flags, and writes them with
// the caller's arguments as one diagnostic event. Status and pass go through helpers that turn a
// value they do not know into "unknown", so server text is not logged as it came. A separate
// function sorts a stored exception into one of two reasons by its type alone.
constexpr std::string_view kStatuses[] = {"final", "failed", "expired", "pending", "streaming"};

std::string_view status_token(const api::RemoteTranscript* transcript) {
  if (transcript == nullptr) return "unknown";
  const auto found = std::find(std::begin(kStatuses), std::end(kStatuses), transcript->status);
  // The view points into kStatuses or at a literal, not into the transcript, so it outlives the
  // transcript.
  return found == std::end(kStatuses) ? std::string_view("unknown") : *found;
}

std::string_view pass_token(const api::RemoteTranscript* transcript) {
  if (transcript == nullptr || !transcript->pass) return "unknown";
  if (*transcript->pass == "batch") return "batch";
  if (*transcript->pass == "streaming") return "streaming";
  return "unknown";
}

}  // namespace

void log_recovery_decision(const CloudTranscriber* transcriber, std::string_view trigger, bool cache_hit,
                           std::string_view action, std::string_view reason) noexcept {
  // Null stands both for no transcriber and for nothing fetched yet; the tokens below then read
  // "unknown" and the flags drawn from the transcript are false.
  const api::RemoteTranscript* transcript =
      transcriber != nullptr && transcriber->last_result() ? &*transcriber->last_result() : nullptr;
  // A transcript that names no meeting counts as a match; a name that differs from the
  // transcriber's meeting does not.
  const bool identity_match =
      transcript != nullptr &&
      (!transcriber->last_result_meeting_id() || *transcriber->last_result_meeting_id() == transcriber->meeting_id());
  const bool has_content =
      transcript != nullptr && std::any_of(transcript->segments().begin(), transcript->segments().end(),
                                           [](const core::Segment& s) { return core::has_lexical_content(s.text); });
  const bool proof = transcriber != nullptr && transcriber->final_transcript_proof();
  core::diagnostics::log_event("recovery.decision", {{"trigger", trigger},
                                                     {"cache_hit", cache_hit},
                                                     {"transcript_status", status_token(transcript)},
                                                     {"transcript_pass", pass_token(transcript)},
                                                     {"identity_match", identity_match},
                                                     {"has_content", has_content},
                                                     {"proof", proof},
                                                     {"action", action},
                                                     {"reason", reason}});
}

std::string_view retained_failure_reason(const std::exception_ptr& failure) noexcept {
  try {
    // Rethrowing is how the type behind an exception_ptr is found. A null pointer must not be
    // rethrown, so it skips to "attempt_failed".
    if (failure) std::rethrow_exception(failure);
  } catch (const CloudTranscriptUnproven&) {
    return "proof_absent";
  } catch (...) {
    // Every other failure is an ordinary failed attempt.
  }
  return "attempt_failed";
}

}  // namespace elvarin::transcription
