// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The text rules must stay linear on hostile speech-to-text output. Compare
// each shape at 100 KB and 1 MB: the time ratio should stay near 10.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "core/text_rules.h"

namespace elvarin::core {
namespace {

constexpr std::size_t kSmall = 100 * 1024;
constexpr std::size_t kLarge = 1024 * 1024;

std::string fill(std::string_view pattern, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + pattern.size());
  while (out.size() < bytes) out += pattern;
  out.resize(bytes);
  return out;
}

enum Shape : int { kAlternating, kSpacedRun, kMixedRuns, kLongWhitespace, kWhitespaceBlocks };

std::string make_text(Shape shape, std::size_t bytes) {
  switch (shape) {
    case kAlternating:  // runs of one mark each, nothing collapses
      return fill("!?", bytes);
    case kSpacedRun:  // one run the length of the text
      return fill(" ?", bytes);
    case kMixedRuns: {  // alternating long " !" and " ?" runs, each collapsing
      std::string block;
      for (int k = 0; k < 40; ++k) block += " !";
      for (int k = 0; k < 40; ++k) block += " ?";
      return fill(block, bytes);
    }
    case kLongWhitespace: {  // a mark, then whitespace never followed by the mark
      std::string text(bytes, ' ');
      text.front() = '!';
      text.back() = 'x';
      return text;
    }
    case kWhitespaceBlocks: {  // many marks, each followed by whitespace and another mark
      std::string block(4096, ' ');
      block.front() = '!';
      block.back() = '?';
      return fill(block, bytes);
    }
  }
  return {};
}

void BM_SanitizeSegmentText(benchmark::State& state) {
  const std::string text = make_text(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(sanitize_segment_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_HasLexicalContent(benchmark::State& state) {
  const std::string text = make_text(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(has_lexical_content(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "bytes"});
  for (int shape : {kAlternating, kSpacedRun, kMixedRuns, kLongWhitespace, kWhitespaceBlocks}) {
    for (std::size_t bytes : {kSmall, kLarge}) b->Args({shape, static_cast<std::int64_t>(bytes)});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SanitizeSegmentText)->Apply(shapes);
BENCHMARK(BM_HasLexicalContent)->Apply(shapes);

}  // namespace
}  // namespace elvarin::core
