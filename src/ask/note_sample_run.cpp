// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_run.h"

#include "ask/note_sample_isolation.h"

namespace elvarin::ask {

void run_note_samples(const std::vector<std::filesystem::path>& paths, const std::atomic<bool>& cancel,
                      NoteSampleEvents& events, const NoteSampleRunOptions& options) {
  // Set once a terminal event went out, so a sink that throws from its own
  // terminal event does not get a second one.
  bool ended = false;
  try {
    NoteFileExtractor extract = options.extract_file;
    if (!extract) {
      IsolatedExtractOptions isolated;
      isolated.helper = note_sample_helper();
      isolated.clock = options.extract.clock;
      extract = [isolated](const std::filesystem::path& path, const std::atomic<bool>& cancelled) {
        return extract_isolated(path, cancelled, isolated);
      };
    }
    std::vector<ExtractedDocument> documents;
    for (std::size_t index = 0; index < paths.size(); ++index) {
      if (cancel.load()) {
        ended = true;
        events.cancelled();
        return;
      }
      const std::string name = paths[index].filename().string();
      events.progress(index + 1, paths.size(), name);
      try {
        documents.push_back(extract(paths[index], cancel));
      } catch (const SampleExtractionCancelled&) {
        ended = true;
        events.cancelled();
        return;
      } catch (const UnsupportedDocumentError& refusal) {
        events.file_failed(name, refusal.reason() + " " + refusal.hint());
      }
      if (cancel.load()) {
        ended = true;
        events.cancelled();
        return;
      }
    }
    if (cancel.load()) {
      ended = true;
      events.cancelled();
      return;
    }
    const AssembledSamples samples = assemble_samples(documents, options.limit);
    ended = true;
    events.finished(samples);
  } catch (...) {
    if (!ended) events.failed(std::string(kSamplesNotPrepared));
  }
}

}  // namespace elvarin::ask
