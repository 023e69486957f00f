// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <cstdlib>

#include "fuzz_input.h"
#include "pipeline/scan_frame.h"

using namespace elvarin;

// The call-scan helper's output, cut into reads at the points the first
// byte chooses, as a pipe may deliver it. The reader never raises, keeps
// every frame within its limits, and gives the same frames however the
// bytes arrive.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view stream = fuzz::text_of(data + 1, size - 1);

  pipeline::ScanFrameReader whole;
  auto expected = whole.feed(stream);
  for (auto& frame : whole.finish()) expected.push_back(std::move(frame));

  pipeline::ScanFrameReader pieces;
  std::vector<std::vector<pipeline::MeetingCandidate>> got;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    for (auto& frame : pieces.feed(stream.substr(at, step))) got.push_back(std::move(frame));
  }
  for (auto& frame : pieces.finish()) got.push_back(std::move(frame));

  if (got != expected) std::abort();
  for (const auto& frame : got) {
    if (frame.size() > pipeline::kMaxFrameLines) std::abort();
  }
  return 0;
}
