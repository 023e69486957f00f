// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/note_sample_extraction.h"

namespace elvarin::ask {

inline constexpr std::string_view kSamplesNotPrepared = "The selected documents could not be prepared.";

// What a sample run reports, in order, on the thread that runs it. Exactly
// one of finished, cancelled and failed ends each run.
class NoteSampleEvents {
 public:
  virtual ~NoteSampleEvents() = default;
  // Before each file is read; index counts from 1.
  virtual void progress(std::size_t index, std::size_t total, const std::string& file_name) = 0;
  // One refused file; detail is its reason, a blank and its hint.
  virtual void file_failed(const std::string& file_name, const std::string& detail) = 0;
  virtual void finished(const AssembledSamples& samples) = 0;
  virtual void cancelled() = 0;
  virtual void failed(const std::string& message) = 0;
};

// One file of a run to text; `cancel` is the run's, which the extractor
// may watch while it reads (SampleExtractionCancelled when it stopped).
using NoteFileExtractor =
    std::function<ExtractedDocument(const std::filesystem::path& path, const std::atomic<bool>& cancel)>;

struct NoteSampleRunOptions {
  long long limit = static_cast<long long>(DEFAULT_SAMPLE_LIMIT);
  // The clock of each file's time limit.
  ExtractOptions extract;
  // Empty: each file is read in the reader process (extract_isolated over
  // note_sample_helper()), which cancelling stops at once.
  NoteFileExtractor extract_file;
};

// Extracts the files in order, then assembles what was read. `cancel` is
// the caller's: read before, while and after each file and before
// assembly, never written. A refused file is reported and the run goes on.
void run_note_samples(const std::vector<std::filesystem::path>& paths, const std::atomic<bool>& cancel,
                      NoteSampleEvents& events, const NoteSampleRunOptions& options = {});

}  // namespace elvarin::ask
