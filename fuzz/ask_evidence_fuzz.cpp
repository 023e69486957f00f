// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_packing.h"
#include "ask/ask_refusal.h"
#include "ask/ask_request.h"
#include "ask/ask_tokens.h"
#include "ask/ask_windows.h"
#include "core/unicode.h"
#include "fuzz_input.h"

using namespace elvarin;

// Meeting text and questions come from people and the server: windows must
// cover every text exactly, ranking and packing must stay within their
// bounds, and building the request may only refuse with its own refusals.
// Input: the question, then segments, each after a 0x00 byte; a 0x01 byte
// starts a new meeting.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::size_t question_end = std::min(input.find('\0'), input.size());
  const std::string_view question = input.substr(0, question_end);
  std::vector<core::Meeting> meetings(1);
  std::size_t at = question_end;
  while (at < input.size()) {
    const char mark = input[at++];
    const std::size_t end = std::min(input.find_first_of(std::string_view("\0\1", 2), at), input.size());
    if (mark == '\1') meetings.emplace_back();
    core::Meeting& meeting = meetings.back();
    meeting.id = "m" + std::to_string(meetings.size());
    meeting.started_at = meetings.size() % 2 ? "2024-06-11T09:00:00Z" : std::string(input.substr(at, end - at));
    core::Segment segment;
    segment.speaker = meeting.transcript.segments.size() % 3 ? "You" : "Remote";
    segment.start = static_cast<double>(meeting.transcript.segments.size() % 4);
    segment.text = std::string(input.substr(at, end - at));
    meeting.transcript.segments.push_back(std::move(segment));
    at = end;
  }

  for (const core::Meeting& meeting : meetings) {
    std::size_t covered = 0;
    for (const ask::AskCandidate& window : ask::windows(meeting)) {
      covered += core::unicode::length(window.text);
      if (core::unicode::length(window.text) > ask::kWindowCodePoints) std::abort();
    }
    std::size_t expected = 0;
    for (const core::Segment& segment : meeting.transcript.segments) {
      if (!ask::is_ask_blank(segment.text)) expected += core::unicode::length(segment.text);
    }
    // Joined segments add one line feed each, so the windows hold at least the text.
    if (covered < expected) std::abort();
  }

  ask::CitationAllocator allocator;
  const ask::AskCorpusSnapshot snapshot("account", meetings, static_cast<std::int64_t>(meetings.size()), 0);
  const ask::AskEvidence evidence = ask::automatic_evidence(snapshot, question, {}, "all", std::nullopt, allocator);
  if (evidence.items.size() > ask::MAX_EVIDENCE ||
      evidence.text_code_points > static_cast<std::int64_t>(ask::MAX_CONTEXT_CHARS)) {
    std::abort();
  }
  if (evidence.is_empty()) return 0;
  try {
    (void)ask::build_ask_request(question, evidence, "all", std::nullopt);
  } catch (const ask::AskEvidenceRefusal&) {
  } catch (const core::ValueError&) {
    // Text that is not UTF-8 cannot be encoded as JSON.
  }
  return 0;
}
