// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::ask {

// The tokens of texts laid end to end in one buffer: ranking tokenises
// every window of a corpus, and reusing one stream keeps that free of
// per-token allocations. Appending a text gives exactly the tokens that
// `tokens` gives for it. Not thread-safe; one per worker.
class TokenStream {
 public:
  void clear() noexcept {
    bytes_.clear();
    ends_.clear();
  }
  std::size_t size() const noexcept { return ends_.size(); }
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

  // Appends the tokens of the folded text. Text made only of ASCII,
  // Latin-1 letters and typographic quotes and dashes folds one code point
  // at a time from a table; anything else takes the full fold.
  void append(std::string_view utf8);

 private:
  bool append_simple(std::string_view utf8);
  void append_folded(std::string_view utf8);

  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace elvarin::ask
