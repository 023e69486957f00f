// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/vocabulary_cache.h"

#include <mutex>
#include <unordered_set>

#include "core/config/lenient_json.h"
#include "core/error.h"
#include "core/json/json.h"
#include "core/unicode.h"
#include "storage/cache_file_writer.h"

namespace elvarin::storage {
namespace {

using core::json::Value;

constexpr std::string_view kSaveOwner = "vocabulary_save";
constexpr std::string_view kPromptPrefix = "Vocabulary: ";
constexpr std::string_view kPromptSeparator = ", ";

std::recursive_mutex& store_lock() {
  static std::recursive_mutex lock;
  return lock;
}

std::u32string fold(std::string_view term) { return core::unicode::casefold(core::unicode::decode_lenient(term)); }

// Keeps the first of each case-folded term, at most `limit`.
class DistinctTerms {
 public:
  explicit DistinctTerms(std::size_t limit) : limit_(limit) {}
  bool full() const { return terms_.size() >= limit_; }
  bool contains(std::string_view term) const { return seen_.contains(fold(term)); }
  bool offer(std::string term) {
    if (term.empty() || full() || !seen_.insert(fold(term)).second) return false;
    terms_.push_back(std::move(term));
    return true;
  }
  std::vector<std::string> take() && { return std::move(terms_); }

 private:
  std::size_t limit_;
  std::unordered_set<std::u32string> seen_;
  std::vector<std::string> terms_;
};

// Runs of white space become one blank; the ends are trimmed.
std::string collapse_spaces(std::string_view term) {
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : core::unicode::decode_lenient(term)) {
    if (core::unicode::is_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  return core::unicode::encode(out);
}

// The file's text for the terms (at most MAX_TERMS of them).
std::string encoded(const std::vector<std::string>& terms) {
  Value document = Value::array();
  for (std::size_t i = 0; i < terms.size() && i < MAX_TERMS; ++i) document.push_back(terms[i]);
  core::json::DumpOptions options = core::json::indented(2, false);
  options.ensure_ascii = false;
  return core::json::dump(document, options) + "\n";
}

// A file past the read bound would read back as empty.
bool readable(const std::string& text) { return text.size() <= static_cast<std::size_t>(kMaxVocabularyCacheBytes); }

}  // namespace

std::vector<std::string> VocabularyStore::list() const {
  std::lock_guard guard(store_lock());
  Value document;
  try {
    // Only we write the file; read it as JSON at large (a repeated member's
    // last value counts) so one odd item does not empty the list.
    document = core::parse_lenient_json(core::read_text_bounded(path_, kMaxVocabularyCacheBytes));
  } catch (const core::Error&) {
    return {};  // missing, unreadable, oversized or malformed: an empty list until the next save
  }
  DistinctTerms terms(MAX_TERMS);
  if (!document.is_array()) return {};
  for (const Value& item : document) {
    if (terms.full()) break;
    if (item.is_string()) terms.offer(core::unicode::trim(item.get_ref<const std::string&>()));
  }
  return std::move(terms).take();
}

bool VocabularyStore::add(std::string_view term) {
  std::string trimmed = core::unicode::trim(term);
  if (trimmed.empty()) return false;
  std::lock_guard guard(store_lock());
  DistinctTerms terms(MAX_TERMS);
  for (std::string& stored : list()) terms.offer(std::move(stored));
  if (!terms.offer(std::move(trimmed))) return false;
  const std::string text = encoded(std::move(terms).take());
  if (!readable(text)) return false;
  save(text);
  return true;
}

bool VocabularyStore::remove(std::string_view term) {
  std::lock_guard guard(store_lock());
  std::vector<std::string> terms = list();
  const std::u32string folded = fold(term);
  if (std::erase_if(terms, [&](const std::string& stored) { return fold(stored) == folded; }) == 0) return false;
  save(encoded(terms));
  return true;
}

void VocabularyStore::replace_all(std::span<const std::string> terms) {
  DistinctTerms kept(MAX_TERMS);
  for (const std::string& term : terms) {
    if (kept.full()) break;
    kept.offer(collapse_spaces(term));
  }
  std::vector<std::string> fitting = std::move(kept).take();
  std::string text = encoded(fitting);
  // Like the count, the size stops the list: the terms that fit, in order.
  while (!readable(text)) {
    fitting.pop_back();
    text = encoded(fitting);
  }
  save(text);
}

void VocabularyStore::save(const std::string& text) {
  std::lock_guard guard(store_lock());
  write_cache_file(path_, text, kSaveOwner, write_call_);
}

std::string vocabulary_prompt(std::span<const std::string> terms, std::size_t max_chars) {
  DistinctTerms distinct(terms.size());
  std::string prompt;
  std::size_t length = 0;
  for (const std::string& term : terms) {
    std::string trimmed = core::unicode::trim(term);
    if (trimmed.empty() || distinct.contains(trimmed)) continue;
    const std::string_view joint = prompt.empty() ? kPromptPrefix : kPromptSeparator;
    const std::size_t grown = length + joint.size() + core::unicode::length(trimmed);
    if (grown > max_chars) break;
    prompt += joint;
    prompt += trimmed;
    length = grown;
    distinct.offer(std::move(trimmed));
  }
  return prompt;
}

}  // namespace elvarin::storage
