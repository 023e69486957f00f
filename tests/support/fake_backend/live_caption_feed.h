// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace elvarin::test_support::fake_backend {

// What the fake service "hears" in a live recording, paced by the audio it
// receives: each second of audio (16 kHz mono PCM16) shows one more word of
// "Let's meet on Friday" as a partial of the current turn, the next second
// the whole sentence as the turn's final, and then a new turn begins. The
// events are the live route's caption messages, ready to send.
// Not thread-safe: one per connection.
class LiveCaptionFeed {
 public:
  static constexpr std::size_t kBytesPerSecond = 32'000;
  static constexpr const char* kSentence = "Let's meet on Friday.";

  // The events that this much more audio calls for (none after stop()).
  std::vector<std::string> hear(std::size_t bytes);
  // The end of the stream: the unfinished turn's final, then "complete".
  // Later calls give nothing.
  std::vector<std::string> stop();

 private:
  std::uint64_t bytes_ = 0;
  std::uint64_t seconds_ = 0;  // seconds of audio already captioned
  std::size_t words_ = 0;      // words of the current turn shown so far
  bool stopped_ = false;
};

}  // namespace elvarin::test_support::fake_backend
