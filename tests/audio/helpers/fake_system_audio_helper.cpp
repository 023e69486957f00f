// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A stand-in for the macOS system-audio helper. It is started with no
// arguments, so the script comes from ELVARIN_FAKE_HELPER_SCRIPT:
//   ready            "ELVARIN_READY", then 0.25 full-scale PCM until SIGTERM
//   prompt-then-ready  a permission prompt, 600 ms of silence, then as ready
//   silent           nothing, until killed
//   garbage          a line that is not a marker
//   unsupported      "ELVARIN_UNSUPPORTED"
//   required         "ELVARIN_PERMISSION_REQUIRED"
//   half-line        "ELVARIN_REA" and a stall
//   split-sample     ready, then the byte 01, a pause, then 80 00 00, a stall
//   crash            ready, 200 ms of PCM, then exit 3
//   deaf             ready, PCM, and SIGTERM ignored
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t g_terminated = 0;  // set only by the signal handler

void on_term(int) { g_terminated = 1; }

void say(const char* text) {
  const std::size_t length = std::strlen(text);
  if (::write(STDERR_FILENO, text, length) < 0) std::_Exit(4);
}

void put(const std::vector<unsigned char>& bytes) {
  if (::write(STDOUT_FILENO, bytes.data(), bytes.size()) < 0) std::_Exit(0);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits for the terminate request, as a well-behaved helper does.
void stall() {
  while (!g_terminated) sleep_ms(10);
  std::_Exit(0);
}

// 100 ms blocks of 8192 (0.25 of full scale) until told to stop.
void stream_pcm(int limit_ms) {
  std::vector<unsigned char> block;
  for (int i = 0; i < 1600; ++i) {
    block.push_back(0x00);
    block.push_back(0x20);
  }
  for (int elapsed = 0; !g_terminated && (limit_ms < 0 || elapsed < limit_ms); elapsed += 100) {
    put(block);
    sleep_ms(100);
  }
}

}  // namespace

int main() {
  struct sigaction action {};
  action.sa_handler = on_term;
  sigaction(SIGTERM, &action, nullptr);
  const char* chosen = std::getenv("ELVARIN_FAKE_HELPER_SCRIPT");
  const std::string script = chosen != nullptr ? chosen : "ready";

  if (script == "silent") stall();
  if (script == "garbage") {
    say("hello from somewhere else\n");
    stall();
  }
  if (script == "unsupported") {
    say("ELVARIN_UNSUPPORTED\n");
    stall();
  }
  if (script == "required") {
    say("ELVARIN_PERMISSION_REQUIRED\n");
    stall();
  }
  if (script == "half-line") {
    say("ELVARIN_REA");
    stall();
  }
  if (script == "prompt-then-ready") {
    say("ELVARIN_PERMISSION_PROMPT\n");
    sleep_ms(600);
    say("ELVARIN_PERMISSION_PROMPT\n");
  }
  say("ELVARIN_READY\n");
  if (script == "split-sample") {
    put({0x01});
    sleep_ms(200);
    put({0x80, 0x00, 0x00});
    stall();
  }
  if (script == "crash") {
    stream_pcm(200);
    return 3;
  }
  if (script == "deaf") {
    signal(SIGTERM, SIG_IGN);
    for (;;) stream_pcm(1000);
  }
  stream_pcm(-1);
  return 0;
}
