// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/live_caption_feed.h"

#include <array>
#include <string_view>

#include "support/fake_backend/live_route.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Turns a running count of audio bytes into scripted caption events, without looking at the audio
// itself. hear() emits one event for each whole second newly reached, four growing partials and
// then a final; stop() ends an unfinished turn and appends the completion message. Both work on
// the same byte, second and word counters, and once stop() has run, both return an empty list.
constexpr std::array<std::string_view, 4> kWords = {"Let's", "meet", "on", "Friday"};
constexpr std::uint64_t kTurnSeconds = kWords.size() + 1;

std::string first_words(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.push_back(' ');
    text.append(kWords[i]);
  }
  return text;
}

}  // namespace

std::vector<std::string> LiveCaptionFeed::hear(std::size_t bytes) {
  std::vector<std::string> events;
  if (stopped_) return events;
  // The total keeps the part of a second left over: two calls of 20,000 bytes give no event, then
  // one, with 8,000 bytes carried on.
  bytes_ += bytes;
  while (seconds_ < bytes_ / kBytesPerSecond) {
    ++seconds_;
    // seconds_ is already incremented, hence the minus one: second 5 still belongs to turn 0
    // ("t1"), and second 6 opens turn 1 ("t2") with start 5.
    const std::uint64_t turn = (seconds_ - 1) / kTurnSeconds;
    const std::string id = "t" + std::to_string(turn + 1);
    const double start = static_cast<double>(turn * kTurnSeconds);
    const double end = static_cast<double>(seconds_);
    if (words_ < kWords.size()) {
      ++words_;
      events.push_back(live_route::caption("partial", id, first_words(words_), start, end));
    } else {
      events.push_back(live_route::caption("final", id, kSentence, start, end));
      words_ = 0;
    }
  }
  return events;
}

std::vector<std::string> LiveCaptionFeed::stop() {
  std::vector<std::string> events;
  if (stopped_) return events;
  stopped_ = true;
  // Zero words means no turn is open, either before the first full second or just after a final.
  // The check also keeps seconds_ - 1 from wrapping.
  if (words_ > 0) {
    const std::uint64_t turn = (seconds_ - 1) / kTurnSeconds;
    const double start = static_cast<double>(turn * kTurnSeconds);
    // The end counts the partial second too: 80,000 bytes give "Let's meet." ending at 2.5.
    const double end = static_cast<double>(bytes_) / kBytesPerSecond;
    events.push_back(
        live_route::caption("final", "t" + std::to_string(turn + 1), first_words(words_) + ".", start, end));
  }
  events.emplace_back(live_route::kComplete);
  return events;
}

}  // namespace elvarin::test_support::fake_backend
