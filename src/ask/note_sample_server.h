// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.h"

namespace elvarin::ask {

// The reader program started as a server (its socket as standard input)
// rather than for one file.
inline constexpr std::string_view kNoteSampleServeFlag = "--serve";

// Everything of ours the reader and its server get: the locale the reader
// decodes names in. The server is also told to bind every symbol as it
// starts, and takes that out before its first fork.
std::vector<std::string> note_reader_environment();

// One file's reader forked by the server: its pidfd and our end of its
// output pipe. The server reaps it; we only signal it through the pidfd,
// which never reaches a reused pid. The last owner kills it if it still
// runs. Thread: one at a time.
class ServedReader {
 public:
  ServedReader(int pidfd, int output) noexcept : pidfd_(pidfd), output_(output) {}
  ~ServedReader();
  ServedReader(const ServedReader&) = delete;
  ServedReader& operator=(const ServedReader&) = delete;

  int output_fd() const noexcept { return output_; }
  void close_output() noexcept;
  void kill() noexcept;
  // Waits at most `timeout` for the reader to end; true once it has.
  bool wait_exit(std::chrono::steady_clock::duration timeout) noexcept;

 private:
  const int pidfd_;
  int output_;
};

// The reader program kept running as a server of readers, so a file's
// reader is a fork of a process that has loaded its libraries instead of a
// fresh program. Started at the first file, it ends when this object (or
// our process) goes: it exits when its socket closes, and its readers die
// with it. Thread: any; one request is on the socket at a time.
class NoteSampleServer {
 public:
  explicit NoteSampleServer(std::filesystem::path helper) : helper_(std::move(helper)) {}
  ~NoteSampleServer();
  NoteSampleServer(const NoteSampleServer&) = delete;
  NoteSampleServer& operator=(const NoteSampleServer&) = delete;

  // A reader forked for the open regular file `file`, read as a file named
  // `name`; the server is started first when it does not run. Null when
  // the server cannot give one: the caller then starts the reader itself,
  // and a server that failed is ended and started afresh at the next file.
  // `file` stays ours and its offset untouched.
  std::unique_ptr<ServedReader> start_reader(int file, const std::string& name) noexcept;

  // The server's process id while it runs (a seam for tests that end it).
  std::optional<pid_t> pid();

 private:
  bool running();  // mutex_ held
  void stop();     // mutex_ held

  const std::filesystem::path helper_;
  std::mutex mutex_;
  std::unique_ptr<core::ChildProcess> process_;  // guarded by mutex_
  int socket_ = -1;                              // guarded by mutex_
};

// The process-wide server of this reader program, kept for the process's
// life.
NoteSampleServer& note_sample_server(const std::filesystem::path& helper);

// The reader program's serving loop over `socket` until it closes: each
// request's file is read by `read_file` (the reader body, given argv
// {program, "--name", name}) in a forked child of its own that has only
// the file as standard input, the request's pipe as standard output and
// our standard error, then exits. That child is the spare forked ahead of
// the request, which held nothing of ours but its socket to the server and
// standard error until then, or, when none took it, forked for it. The
// next spare is forked as soon as the waiting one takes its request.
// `ready_spare`, when given, runs in each spare once it is confined, before
// it waits. Returns the exit status.
int serve_note_samples(int socket, int (*read_file)(int argc, char** argv), void (*ready_spare)() = nullptr);

}  // namespace elvarin::ask
