// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/semantic_version.h"

#include <array>
#include <string>
#include <vector>

#include "core/error.h"

namespace elvarin::update {
namespace {

// Parses version text into a VersionKey, three numbers and a pre-release tail, and orders two such
// keys. Both public functions go through parse: is_semantic_version passes its verdict on, while
// is_newer goes through key_of, which turns a refusal into a ValueError, and then compare. Numbers
// stay text from parsing to comparison, so a long one cannot overflow.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Digits compared as numbers of any length: shorter (after leading zeros)
// is smaller, then digit by digit.
int compare_numbers(std::string_view a, std::string_view b) noexcept {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // With equal lengths, text order is number order, so no conversion is needed.
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

struct TailElement {
  int rank;  // 0 numeric identifier, 1 alphanumeric identifier, 2 release
  std::string text;
};

struct VersionKey {
  // These views point into the text given to parse, which must outlive the key; the tail owns its
  // strings because they are folded copies.
  std::array<std::string_view, 3> numbers;
  std::vector<TailElement> tail;
};

bool parse_number(std::string_view& rest, std::string_view& number) noexcept {
  std::size_t length = 0;
  while (length < rest.size() && is_digit(rest[length])) ++length;
  // "0" passes and "01" does not; on refusal neither argument has been changed.
  if (length == 0 || (length > 1 && rest.front() == '0')) return false;
  number = rest.substr(0, length);
  rest.remove_prefix(length);
  return true;
}

bool parse(std::string_view text, VersionKey& key) {
  std::string_view rest = text;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (rest.empty() || rest.front() != '.') return false;
      rest.remove_prefix(1);
    }
    if (!parse_number(rest, key.numbers[i])) return false;
  }
  key.tail.clear();
  if (rest.empty()) {
    // A release carries one element that outranks both identifier kinds, so 1.2.0 beats 1.2.0-rc
    // at the first tail element and compare needs no special case.
    key.tail.push_back({2, {}});
    return true;
  }
  if (rest.front() != '-' || rest.size() == 1) return false;
  rest.remove_prefix(1);
  for (const char c : rest) {
    if (!is_digit(c) && !is_letter(c) && c != '.' && c != '-') return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = rest.find('.', start);
    const std::string_view part =
        rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part, as between the dots of "a..b", counts as alphanumeric.
    bool numeric = !part.empty();
    std::string folded(part);
    for (char& c : folded) {
      if (!is_digit(c)) numeric = false;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    key.tail.push_back({numeric ? 0 : 1, std::move(folded)});
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

VersionKey key_of(std::string_view text) {
  VersionKey key;
  if (!parse(text, key)) throw core::ValueError("Invalid semantic version: '" + std::string(text) + "'.");
  return key;
}

int compare_elements(const TailElement& a, const TailElement& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  // "rc.10" beats "rc.9" here because 10 and 9 are elements of their own; "rc10" against "rc9" is
  // compared as text below and sorts lower.
  if (a.rank == 0) return compare_numbers(a.text, b.text);
  const int order = a.text.compare(b.text);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compare(const VersionKey& a, const VersionKey& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (const int order = compare_numbers(a.numbers[i], b.numbers[i]); order != 0) return order;
  }
  const std::size_t common = std::min(a.tail.size(), b.tail.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int order = compare_elements(a.tail[i], b.tail[i]); order != 0) return order;
  }
  if (a.tail.size() == b.tail.size()) return 0;
  // Only two pre-releases get this far with different lengths, such as "beta" below "beta.1"; a
  // release already differs in rank at the first element.
  return a.tail.size() < b.tail.size() ? -1 : 1;
}

}  // namespace

bool is_semantic_version(std::string_view text) noexcept {
  try {
    VersionKey key;
    return parse(text, key);
  } catch (...) {  // only allocation can fail here
    return false;
  }
}

bool is_newer(std::string_view candidate, std::string_view current) {
  const VersionKey offered = key_of(candidate);
  const VersionKey running = key_of(current);
  return compare(offered, running) > 0;
}

}  // namespace elvarin::update
