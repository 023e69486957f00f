// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <numeric>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_readers.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

// Joins extracted documents into one text of at most a given number of code points, each under a
// numbered marker line. Documents that are blank after stripping drop out first; the space the
// markers need is then set aside, and the rest is shared among the bodies. When the markers alone
// use up the limit, only as many of them as fit are written, without bodies.
constexpr std::size_t kMaxMarkerName = 120;
constexpr std::size_t kCutMarkerName = 117;

// The last path component, on one line, at most 120 characters.
std::u32string marker_name(const ExtractedDocument& document) {
  // A name ending in a slash has an empty last component, so the whole name is used instead.
  const std::string last = std::filesystem::path(document.name).filename().string();
  std::u32string name = core::unicode::decode_lenient(last.empty() ? document.name : last);
  for (char32_t& c : name) {
    if (c == U'\r' || c == U'\n' || c == U'\t') c = U' ';
  }
  // 117 characters and three dots make exactly 120.
  if (name.size() > kMaxMarkerName) name = name.substr(0, kCutMarkerName) + U"...";
  return name;
}

std::u32string marker(std::size_t number, std::u32string_view name, bool truncated) {
  return U"=== Sample " + core::unicode::decode(std::to_string(number)) + U": " + std::u32string(name) +
         (truncated ? U" (truncated)" : U"") + U" ===";
}

struct Candidate {
  const ExtractedDocument* document;
  std::u32string body;
  std::u32string name;
};

}  // namespace

std::vector<std::size_t> allocate_body_budget(std::span<const std::size_t> lengths, std::size_t budget) {
  std::vector<std::size_t> allocations(lengths.size(), 0);
  std::vector<std::size_t> pending(lengths.size());
  std::iota(pending.begin(), pending.end(), std::size_t{0});
  std::size_t remaining = budget;
  while (!pending.empty()) {
    // Shares the budget in rounds: a body no longer than an equal share gets its full length, and
    // what it leaves goes to the others. With lengths 10, 50, 100 and a budget of 101, the first
    // share is 33 and 10 fits; the remaining 91 gives a share of 45.
    const std::size_t share = remaining / pending.size();
    const std::size_t extra = remaining % pending.size();
    std::vector<std::size_t> still;
    for (const std::size_t index : pending) {
      if (lengths[index] <= share) {
        allocations[index] = lengths[index];
        remaining -= lengths[index];
      } else {
        still.push_back(index);
      }
    }
    if (still.size() == pending.size()) {
      // No body fits its share, so the split is final. The remainder goes one each to the first
      // bodies: in the example above they get 46 and 45, which uses the budget up.
      for (std::size_t i = 0; i < still.size(); ++i) allocations[still[i]] = share + (i < extra ? 1 : 0);
      break;
    }
    pending = std::move(still);
  }
  return allocations;
}

AssembledSamples assemble_samples(std::span<const ExtractedDocument> documents, long long limit) {
  AssembledSamples result;
  // Must come before the cast, which would turn a negative limit into a huge one.
  if (limit <= 0) return result;
  const auto bound = static_cast<std::size_t>(limit);
  std::vector<Candidate> candidates;
  for (const ExtractedDocument& document : documents) {
    std::u32string body(detail::strip(core::unicode::decode_lenient(document.text)));
    // Skipped before numbering, so the sample numbers have no gaps.
    if (body.empty()) continue;
    candidates.push_back({&document, std::move(body), marker_name(document)});
  }
  if (candidates.empty()) return result;

  // Counts the newlines between samples, then each marker in its longer, truncated form plus its
  // line end. Markers written without that suffix are shorter, so the result cannot pass the
  // limit.
  std::size_t reserved = candidates.size() - 1;
  for (std::size_t i = 0; i < candidates.size(); ++i) reserved += marker(i + 1, candidates[i].name, true).size() + 1;

  std::u32string text;
  if (reserved >= bound) {
    std::size_t cost = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const std::u32string section = marker(i + 1, candidates[i].name, true) + U"\n";
      const std::size_t added = section.size() + (i > 0 ? 1 : 0);
      // Stops at the first marker that does not fit rather than trying later, shorter ones.
      if (cost + added > bound) break;
      cost += added;
      if (i > 0) text.push_back(U'\n');
      text += section;
      result.included.push_back(candidates[i].document->name);
      result.truncated.push_back(candidates[i].document->name);
    }
  } else {
    std::vector<std::size_t> lengths;
    for (const Candidate& candidate : candidates) lengths.push_back(candidate.body.size());
    const std::vector<std::size_t> allocations = allocate_body_budget(lengths, bound - reserved);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& candidate = candidates[i];
      // A document already cut during extraction is marked even when its whole body fits here.
      const bool cut = candidate.document->truncated || allocations[i] < candidate.body.size();
      if (i > 0) text.push_back(U'\n');
      text += marker(i + 1, candidate.name, cut) + U"\n" + candidate.body.substr(0, allocations[i]);
      result.included.push_back(candidate.document->name);
      if (cut) result.truncated.push_back(candidate.document->name);
    }
  }
  result.text = core::unicode::encode(text);
  result.total_chars = text.size();
  return result;
}

}  // namespace elvarin::ask
