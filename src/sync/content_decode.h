// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "api/sealed_content/sealed_read.h"
#include "api/wire/content/notes_records.h"
#include "api/wire/content/transcript_records.h"

namespace elvarin::sync {

// The wire record of one content read: a plaintext read's decoded record
// as it is; a sealed read's opened bytes decoded as UTF-8 JSON and read by
// the same wire decoder as the plaintext route. MalformedSealedResponse
// "The server returned a sealed {obj} this client cannot decode." or "A
// sealed {obj} must open to a JSON object." otherwise. Stateless.
api::RemoteTranscript decoded_transcript(const api::SealedRead& read);
api::NotesEnvelope decoded_notes(const api::SealedRead& read);

}  // namespace elvarin::sync
