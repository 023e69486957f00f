// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Seeded meeting-like text for benchmarks: the same words in every run.
#pragma once

#include <random>
#include <span>
#include <string>
#include <string_view>

namespace elvarin::bench {

// Between `min_words` and `max_words` words of `words`, joined by spaces.
inline std::string random_words(std::mt19937& rng, std::span<const std::string_view> words, int min_words,
                                int max_words) {
  std::uniform_int_distribution<int> count(min_words, max_words);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::string out;
  const int n = count(rng);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += words[pick(rng)];
  }
  return out;
}

}  // namespace elvarin::bench
