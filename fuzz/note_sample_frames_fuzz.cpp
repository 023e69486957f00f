// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <string>

#include "ask/note_sample_frames.h"
#include "ask/note_sample_isolation.h"
#include "core/unicode.h"
#include "fuzz_input.h"

using namespace elvarin;

// What a reader process sends, fed in two parts split at the first byte's
// value: every frame is bounded, a refusal's words are replaced unless
// extraction can give them, and a finished text lies in its own frame or in
// the pieces received before it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string bytes(fuzz::text_of(data + 1, size - 1));
  const std::size_t split = data[0] % (bytes.size() + 1);
  ask::SampleFrameReader reader;
  std::string pieces;
  for (const std::string_view part :
       {std::string_view(bytes).substr(0, split), std::string_view(bytes).substr(split)}) {
    reader.feed(part);
    while (auto frame = reader.next()) {
      if (frame->payload.size() > ask::kMaxSampleFrameBytes) __builtin_trap();
      if (frame->kind == ask::SampleFrameKind::kRefused) (void)ask::trusted_refusal_reason(frame->payload, "n.pdf");
      if (frame->kind == ask::SampleFrameKind::kPiece) pieces += frame->payload;
      if (const auto finished = ask::finished_text(*frame, pieces)) {
        const std::string_view text = finished->text;
        const auto within = [text](std::string_view whole) {
          return text.data() >= whole.data() && text.data() + text.size() <= whole.data() + whole.size();
        };
        if (!text.empty() && !within(frame->payload) && !within(pieces)) __builtin_trap();
        (void)core::unicode::length(text);
      }
    }
  }
  return 0;
}
