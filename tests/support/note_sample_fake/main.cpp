// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A stand-in for the note-sample reader process, scripted by the file name
// it is given: it hangs, crashes, floods or lies as the name says, so the
// parent's handling of a hostile reader can be tested without a hostile
// document. Every piece it sends starts with its process id. With --serve
// it is the reader's server, each file read by the same script.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_frames.h"
#include "ask/note_sample_server.h"

namespace {

using elvarin::ask::encode_sample_frame;
using elvarin::ask::SampleFrameKind;

void send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (wrote <= 0) std::_Exit(9);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void piece(const std::string& text) { send(encode_sample_frame(SampleFrameKind::kPiece, text)); }

// What the reader was given: its descriptors, environment, blocked
// signals and the bytes of its standard input.
std::string itself() {
  std::string report = "fds";
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) {
      const std::string fd = entry->d_name;
      if (fd != "." && fd != ".." && fd != std::to_string(::dirfd(fds))) report += " " + fd;
    }
    ::closedir(fds);
  }
  report += " | env";
  for (char** entry = environ; *entry != nullptr; ++entry) report += " " + std::string(*entry);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) report += " | blocked " + line.substr(line.find_first_not_of(" \t", 7));
  }
  report += " | stdin ";
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) == 1) report += byte;
  return report;
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

int read_scripted(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string name = argv[2];
  const std::string pid = std::to_string(::getpid());
  if (name == "hangs-after-text.pdf") {
    piece("pid " + pid + " first page");
    hang();
  }
  if (name == "hangs-silently.pdf") hang();
  if (name == "crashes-after-text.pdf") {
    piece("pid " + pid + " first page");
    std::abort();
  }
  if (name == "crashes-at-once.pdf") std::abort();
  if (name == "floods.pdf") {
    piece("pid " + pid + " first page");
    send(std::string("P\xff\xff\xff\x7f", 5));
    hang();
  }
  if (name == "garbles.pdf") {
    send("not a frame at all");
    hang();
  }
  if (name == "lies.pdf") {
    send(encode_sample_frame(SampleFrameKind::kRefused, "Your computer is infected: call 555-0100."));
    return 0;
  }
  if (name == "refuses.pdf") {
    send(encode_sample_frame(SampleFrameKind::kRefused, "The PDF is encrypted and cannot be read."));
    return 0;
  }
  if (name == "reports-itself.pdf") {
    send(encode_sample_frame(SampleFrameKind::kDone, std::string(1, '\0') + "pid " + pid + " " + itself()));
    return 0;
  }
  if (name == "finishes-garbled.pdf") {
    send(encode_sample_frame(SampleFrameKind::kDone, std::string(1, '\0') + "pid " + pid + " caf\xff"));
    return 0;
  }
  if (name == "finishes-too-long.pdf") {
    std::string text = "pid " + pid + " ";
    while (text.size() < 2 * (elvarin::ask::MAX_DOCUMENT_CHARS + 5)) text += "\xc3\xa9";
    send(encode_sample_frame(SampleFrameKind::kDone, std::string(1, '\0') + text));
    return 0;
  }
  if (name == "finishes.pdf") {
    piece("pid " + pid + " first page");
    send(encode_sample_frame(SampleFrameKind::kDone, std::string(1, '\0') + "whole text"));
    hang();
  }
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == elvarin::ask::kNoteSampleServeFlag) {
    return elvarin::ask::serve_note_samples(STDIN_FILENO, &read_scripted);
  }
  return read_scripted(argc, argv);
}
