// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/note_style_files.h"

#include <algorithm>
#include <map>
#include <set>

#include "ask/note_sample_extraction.h"

namespace elvarin::ui::note_style {
namespace {

// Holds the page's file rules as plain functions that keep no state between calls. New paths are
// resolved and merged with the existing ones under the file limit, a path's extension decides its
// first status, and files of the same name get a piece of their parent folder to tell them apart.
// The chooser's filter and the extension check read one shared list, so they accept the same
// types.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  // Follows links in the part that exists and only normalises the rest, so a missing file still
  // resolves instead of giving an error.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

// The parent folder as components, root outermost.
std::vector<std::string> parent_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.parent_path()) parts.push_back(part.string());
  return parts;
}

std::string tail(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  // Needs count to be at most parts.size(), as the unsigned subtraction would wrap; callers ensure
  // it.
  for (std::size_t i = parts.size() - count; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // The root component is itself a slash, so "/", "home", "a" becomes "/home/a" without a
    // doubled one.
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

std::string with_commas(std::size_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (i - lead) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string accepted_file_filter() {
  std::vector<std::string> extensions(ask::SUPPORTED_EXTENSIONS.begin(), ask::SUPPORTED_EXTENSIONS.end());
  std::sort(extensions.begin(), extensions.end());
  std::string out = "Note files (";
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    if (i != 0) out += ' ';
    out += "*" + extensions[i];
  }
  return out + ")";
}

bool is_supported_file(const std::filesystem::path& path) {
  // The dot stays in the extension, so "A.DOCX" is looked up as ".docx".
  const std::string extension = lower(path.extension().string());
  return std::find(ask::SUPPORTED_EXTENSIONS.begin(), ask::SUPPORTED_EXTENSIONS.end(), extension) !=
         ask::SUPPORTED_EXTENSIONS.end();
}

CollectedPaths collect_paths(const std::vector<std::filesystem::path>& new_paths,
                             const std::vector<std::filesystem::path>& existing_paths) {
  CollectedPaths out;
  std::set<std::filesystem::path> seen;
  auto take = [&](const std::filesystem::path& path) {
    const std::filesystem::path full = resolved(path);
    // Repeats leave before the limit is tested, so giving a listed file again to a full list does
    // not set capped.
    if (!seen.insert(full).second) return;
    if (out.paths.size() < MAX_FILES) {
      out.paths.push_back(full);
    } else {
      out.capped = true;
    }
  };
  // Going first, existing files keep their places: 19 of them and 3 new ones give 20 paths, with
  // capped set.
  for (const auto& path : existing_paths) take(path);
  for (const auto& path : new_paths) take(path);
  return out;
}

std::pair<std::string, std::string> initial_file_status(const std::filesystem::path& path) {
  if (is_supported_file(path)) return {"Ready", ""};
  return {"Skipped", std::string(UNSUPPORTED_HINT)};
}

std::vector<std::string> parent_discriminators(const std::vector<std::filesystem::path>& paths) {
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < paths.size(); ++i) by_name[paths[i].filename().string()].push_back(i);
  std::vector<std::string> out(paths.size());
  for (const auto& [name, indices] : by_name) {
    if (indices.size() < 2) continue;
    for (std::size_t index : indices) {
      const auto parts = parent_components(paths[index]);
      // Stays the answer when every tail is shared, as when the same path is given twice.
      std::string chosen = tail(parts, parts.size());
      for (std::size_t count = 1; count <= parts.size(); ++count) {
        const std::string candidate = tail(parts, count);
        const bool shared = std::any_of(indices.begin(), indices.end(), [&](std::size_t other) {
          if (other == index) return false;
          const auto other_parts = parent_components(paths[other]);
          // For /a/notes/x.txt and /b/notes/x.txt, count 1 gives "notes" twice, and count 2 gives
          // "a/notes" and "b/notes". The size test comes first because tail needs it.
          return other_parts.size() >= count && tail(other_parts, count) == candidate;
        });
        if (!shared) {
          chosen = candidate;
          break;
        }
      }
      out[index] = chosen;
    }
  }
  return out;
}

std::string character_counter(std::string_view utf8_text) {
  std::size_t count = 0;
  for (unsigned char c : utf8_text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the two bytes of "é" count once.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return with_commas(count) + " / 8,000";
}

}  // namespace elvarin::ui::note_style
