// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <string_view>

#include "transcription/cloud_transcriber.h"

namespace elvarin::transcription {

// Writes the one "recovery.decision" record of a decision to erase, keep or
// retry a recording's journal: the arguments, and what the transcriber's
// last fetch showed (status, pass, identity, words, proof). No id, no word
// and no exception text is written; a value outside the event's
// vocabularies drops the record. `transcriber` may be null. Never throws.
void log_recovery_decision(const CloudTranscriber* transcriber, std::string_view trigger, bool cache_hit,
                           std::string_view action, std::string_view reason) noexcept;

// The reason a failed attempt is kept for: "proof_absent" when the record
// was final but its transcript not the proven batch result, so it reads
// apart from a wait ("attempt_failed") in the log.
std::string_view retained_failure_reason(const std::exception_ptr& failure) noexcept;

}  // namespace elvarin::transcription
