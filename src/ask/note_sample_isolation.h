// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ask/note_sample_extraction.h"
#include "core/clock.h"

namespace elvarin::ask {

// The note-sample reader's program, installed beside the application (or in
// ../libexec/elvarin from it) and, in a development build, found in the
// build tree.
inline constexpr std::string_view kNoteSampleHelperName = "elvarin-note-sample";

// The reader's own limits, set on itself before it reads a byte. The
// address-space limit is left out in sanitizer builds, whose shadow memory
// alone passes it.
inline constexpr std::size_t kHelperAddressSpaceBytes = std::size_t{1} << 30;
inline constexpr std::chrono::seconds kHelperCpuSeconds{25};

// The reader program for this installation, or none when it cannot be found.
std::optional<std::filesystem::path> note_sample_helper();

// The read was cancelled and the reader stopped; nothing was kept.
class SampleExtractionCancelled : public core::Error {
 public:
  SampleExtractionCancelled() : core::Error("The note sample read was cancelled.") {}
  std::string_view type_token() const noexcept override { return "SampleExtractionCancelled"; }
};

class NoteSampleServer;

// How a file's reader process starts.
enum class ReaderStart {
  // Forked by the reader program's server, which is started at the first
  // file and kept; a fresh start of the program when the server fails.
  served,
  // A fresh start of the program for every file.
  spawned,
};

struct IsolatedExtractOptions {
  // The reader program; none refuses every file as not installed.
  std::optional<std::filesystem::path> helper;
  ReaderStart start = ReaderStart::served;
  // The server to ask; null: the process-wide one of `helper`.
  NoteSampleServer* server = nullptr;
  // Wall time on `clock` for one file, from the reader's start.
  std::chrono::steady_clock::duration limit = MAX_FILE_SECONDS;
  const core::MonotonicClock* clock = &core::system_monotonic_clock();
  // Called on the reading thread each time text arrives, with the bytes
  // received so far (a seam for tests that act on the reader mid-file).
  std::function<void(std::size_t received)> on_received;
};

// One file as extract_text reads it, but parsed in a reader process of its
// own: the file is opened and checked here (not following a link) and
// handed to the reader as its standard input (the reader being forked by
// the reader's server, or the program started afresh when the server
// cannot give one or `start` says so); the reader runs with a
// minimal environment and its own address-space and CPU limits and streams
// the text back. At the time limit, on a broken or crashing reader, the
// reader is killed and the text received so far is the result, marked
// truncated; with none received, the format's parse refusal. A refusal the
// reader gives is taken only when it is one extraction can give for this
// file. `cancel` is read while waiting: once set the reader is killed and
// SampleExtractionCancelled raised. Blocking; any thread.
ExtractedDocument extract_isolated(const std::filesystem::path& path, const std::atomic<bool>& cancel,
                                   const IsolatedExtractOptions& options);

// The reader program's body: reads the file on its standard input as a
// file named argv[2] ("--name", name) and writes the frames to standard
// output. Returns the exit status.
int run_note_sample_helper(int argc, char** argv);

// What every read sets up once in its process. The server does it before
// its first fork, so each reader it forks starts with it done.
void prepare_note_sample_reads();

// Starts the thread that sends a read's pieces ahead of the read, for a
// reader forked before its file: the first piece then wakes a thread that
// already runs instead of starting one mid-read.
void start_note_sample_sender();

// The refusal reason the parent shows for what a reader said about a file
// with this name: the reader's own when extraction can give it for such a
// file, else the format's parse refusal.
std::string trusted_refusal_reason(std::string_view said, const std::filesystem::path& path);

}  // namespace elvarin::ask
