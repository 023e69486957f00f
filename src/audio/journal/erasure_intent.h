// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "audio/journal/journal_file_system.h"

namespace elvarin::audio {

class JournalRoot;
class RecordingFolder;

// The mark an erasure leaves in a recording's folder before it removes
// anything, and takes away only once the audio key is gone: whatever stops
// an erasure half-way (a kill, a power cut), the next listing or start-up
// finds the mark and finishes the work.
inline constexpr std::string_view kErasureIntentFileName = "erasure.intent";

// Creates the mark (empty, 0600) in the open recording folder and makes
// its name durable; core::OSError with errno.
void record_erasure_intent(JournalFileSystem& fs, int folder);
// Removes the mark; false when it was absent; core::OSError otherwise.
bool withdraw_erasure_intent(JournalFileSystem& fs, int folder);

// What a recording folder holds other than a journal.
enum class JournalLeftover {
  kNone,     // a journal (a manifest and no mark)
  kErasure,  // the mark of an erasure cut short
  kOrphan,   // files without a manifest: a creation or an erasure cut short
};
// The leftover in <root>/<recording id> (a link there is refused as the
// folder's open refuses one); core::OSError for a failed inspection.
JournalLeftover leftover_in(const std::shared_ptr<const JournalRoot>& root, const std::string& recording_id);
// The same in a recording folder held open already (a listing's, which then
// reads the manifest from the same handle).
JournalLeftover leftover_in(const RecordingFolder& folder);
// Whether the folder holds the mark of an erasure cut short (the first half
// of leftover_in: a listing tests for the manifest by opening it).
bool erasure_marked(const RecordingFolder& folder);

}  // namespace elvarin::audio
