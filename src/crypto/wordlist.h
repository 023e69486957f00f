// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::crypto {

// The recovery words' list: the published BIP39 English word list, shipped
// as a file of the build and accepted only under its pinned digest.

// SHA-256 of that file: 2048 words in BIP39 order, each followed by a line feed.
inline constexpr std::string_view WORDLIST_SHA256 = "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda";
inline constexpr std::size_t kWordListSize = 2048;
// Where the list lies below a data folder share/elvarin.
inline constexpr std::array<std::string_view, 3> WORDLIST_RELATIVE_PARTS = {"shared", "crypto", "bip39_english.txt"};
inline constexpr std::int64_t MAX_WORDLIST_BYTES = 65536;
// The repository's copy, directly in its data folder.
inline constexpr std::string_view kSourceWordlistName = "bip39_english.txt";

// Lowercase hex SHA-256 of the bytes.
std::string wordlist_digest(std::string_view bytes);

// The words of a list that is UTF-8, ends with a line feed and holds
// kWordListSize words of 3 to 8 lowercase ASCII letters, distinct, ascending
// and with distinct first four letters, and whose digest is pinned_sha256;
// RecoverySecretError malformed for any defect. The codec passes
// WORDLIST_SHA256.
std::vector<std::string> validate_wordlist(std::string_view bytes, std::string_view pinned_sha256);

// The places candidates are taken from; wordlist_roots() gives this
// program's, tests give temporary folders.
struct WordlistRoots {
  bool packaged = false;
  // This program's path; empty when it cannot be read.
  std::filesystem::path executable;
  // The data folder the build installs into (<prefix>/share/elvarin).
  std::filesystem::path installed_data;
  // The repository's data folder (development runs only).
  std::filesystem::path source_data;
};

// This program's roots, as the build configured them.
WordlistRoots wordlist_roots();

// Candidates in order: share/elvarin above the executable's folder (a build
// tree and an installed tree have that shape), then the installed data
// folder, each with WORDLIST_RELATIVE_PARTS; a packaged build stops there.
// A development run also tries the repository's copy and then
// WORDLIST_RELATIVE_PARTS two levels above the repository's data folder.
std::vector<std::filesystem::path> wordlist_candidates(const WordlistRoots& roots);

// The raw bytes of the first candidate that can be read, holds at most
// MAX_WORDLIST_BYTES (never read further than one byte past) and hashes to
// WORDLIST_SHA256; RecoverySecretError malformed when none does.
std::string load_wordlist_bytes_from(const std::vector<std::filesystem::path>& candidates);

// The same over this program's candidates.
std::string load_wordlist_bytes();

}  // namespace elvarin::crypto
