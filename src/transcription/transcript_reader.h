// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/wire/content/transcript_records.h"

namespace elvarin::transcription {

// One decoded transcript read and the meeting it names, when it names one.
struct TranscriptRead {
  api::RemoteTranscript transcript;
  std::optional<std::string> meeting_id;
};

// The transcriber's read of a meeting's transcript, plaintext or sealed.
// In production this is the account-bound reader over the content reads of
// the worker's client (account_bound_transcript_reader). Same thread as the
// transcriber.
class TranscriptReader {
 public:
  virtual ~TranscriptReader() = default;
  virtual TranscriptRead transcript(std::string_view meeting_id) = 0;
  // True for the account-bound reader: its sealed-content refusals are
  // answers in their own right and are never folded into a generic failure.
  virtual bool account_bound() const noexcept { return false; }
};

// The plaintext transcript route of the client (a sealed account answers
// ContentSealedError). Borrows the client, which must outlive the reader.
std::shared_ptr<TranscriptReader> plaintext_transcript_reader(api::ElvarinClient& client);

}  // namespace elvarin::transcription
