// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace elvarin::ask {

// FNV-1a over a token's folded UTF-8 bytes: the hash the stream keeps for
// each token. Equal hashes are a hint only; callers confirm on the text.
inline std::uint64_t token_hash(std::string_view token) noexcept {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : token) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

// The tokens of texts laid end to end in one buffer, each with its hash:
// ranking tokenises every window of a corpus, and reusing one stream keeps
// that free of per-token allocations. Appending a text gives exactly the
// tokens that `tokens` gives for it. Not thread-safe; one per worker.
class TokenStream {
 public:
  TokenStream();
  ~TokenStream();
  TokenStream(const TokenStream&) = delete;
  TokenStream& operator=(const TokenStream&) = delete;

  void clear() noexcept {
    used_ = 0;
    count_ = 0;
  }
  std::size_t size() const noexcept { return count_; }
  std::string_view operator[](std::size_t i) const noexcept {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.get() + begin, ends_[i] - begin);
  }
  std::uint64_t hash(std::size_t i) const noexcept { return hashes_[i]; }

  // Appends the tokens of the folded text. Text made only of ASCII,
  // Latin-1 letters and typographic quotes and dashes folds one code point
  // at a time from a table; anything else takes the full fold.
  void append(std::string_view utf8);

 private:
  void reserve(std::size_t bytes, std::size_t tokens);
  bool append_simple(std::string_view utf8);
  void append_folded(std::string_view utf8);

  std::unique_ptr<char[]> bytes_;
  std::unique_ptr<std::uint32_t[]> ends_;
  std::unique_ptr<std::uint64_t[]> hashes_;
  std::size_t used_ = 0;  // bytes
  std::size_t byte_capacity_ = 0;
  std::size_t count_ = 0;  // tokens
  std::size_t token_capacity_ = 0;
};

}  // namespace elvarin::ask
