// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/wordlist.h"

#include <openssl/evp.h>

#include <array>
#include <system_error>

#include "core/error.h"
#include "core/files.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "crypto/recovery_secret_codec.h"
#include "elvarin/build_settings.h"

namespace elvarin::crypto {
namespace {

// Finds the recovery word list on disk and checks its content. wordlist_roots gathers the starting
// places, wordlist_candidates turns them into an ordered list of paths, and the loader returns the
// first file whose digest matches the pinned one. validate_wordlist is a separate step that splits
// bytes into words and tests form and order before the digest. Nothing is cached, so each load
// reads the disk again.
std::filesystem::path below(std::filesystem::path folder) {
  for (const std::string_view part : WORDLIST_RELATIVE_PARTS) folder /= part;
  return folder;
}

bool is_list_word(std::string_view word) noexcept {
  if (word.size() < 3 || word.size() > 8) return false;
  for (const char c : word) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

[[noreturn]] void refuse() { throw RecoverySecretError(SecretFailure::malformed); }

}  // namespace

std::string wordlist_digest(std::string_view bytes) { return core::sha256_hex(bytes); }

std::vector<std::string> validate_wordlist(std::string_view bytes, std::string_view pinned_sha256) {
  if (bytes.empty() || bytes.back() != '\n' || !core::unicode::is_valid_utf8(bytes)) refuse();
  std::vector<std::string> words;
  words.reserve(kWordListSize);
  // Without the final line feed the loop meets no empty word after the last entry. A list of just
  // one line feed leaves an empty word, which is_list_word refuses.
  std::string_view rest = bytes.substr(0, bytes.size() - 1);
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view word = rest.substr(0, end);
    // The count is tested before storing, so an overlong list stops at word 2049.
    if (!is_list_word(word) || words.size() == kWordListSize) refuse();
    // Strictly ascending, so distinct; and words sharing their first four
    // letters would lie next to each other.
    if (!words.empty() && (words.back() >= word || std::string_view(words.back()).substr(0, 4) == word.substr(0, 4))) {
      refuse();
    }
    words.emplace_back(word);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (words.size() != kWordListSize || wordlist_digest(bytes) != pinned_sha256) refuse();
  return words;
}

WordlistRoots wordlist_roots() {
  WordlistRoots roots;
  roots.packaged = build::kPackagedBuild;
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // On failure the path stays empty and wordlist_candidates leaves that place out.
  if (!error) roots.executable = executable;
  roots.installed_data = ELVARIN_INSTALLED_DATA_DIR;
  roots.source_data = ELVARIN_SOURCE_DATA_DIR;
  return roots;
}

std::vector<std::filesystem::path> wordlist_candidates(const WordlistRoots& roots) {
  std::vector<std::filesystem::path> candidates;
  if (!roots.executable.empty()) {
    // For /opt/x/bin/app this looks below /opt/x/share/elvarin.
    candidates.push_back(below(roots.executable.parent_path().parent_path() / "share" / "elvarin"));
  }
  if (!roots.installed_data.empty()) candidates.push_back(below(roots.installed_data));
  if (roots.packaged) return candidates;
  if (!roots.source_data.empty()) {
    candidates.push_back(roots.source_data / kSourceWordlistName);
    // From /r/a/data this goes up to /r and looks below it.
    candidates.push_back(below(roots.source_data.parent_path().parent_path()));
  }
  return candidates;
}

std::string load_wordlist_bytes_from(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::string bytes;
    try {
      // Checks the size first and reads at most one byte past the limit.
      bytes = core::read_bytes_bounded(candidate, MAX_WORDLIST_BYTES);
    } catch (const core::Error&) {
      continue;  // missing, unreadable or too large: the next place may hold it
    }
    // A file with other content is passed over like a missing one, so a stale copy cannot hide a
    // good one further on.
    if (wordlist_digest(bytes) == WORDLIST_SHA256) return bytes;
  }
  throw RecoverySecretError(SecretFailure::malformed);
}

std::string load_wordlist_bytes() { return load_wordlist_bytes_from(wordlist_candidates(wordlist_roots())); }

}  // namespace elvarin::crypto
