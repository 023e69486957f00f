// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/tray/tray_promotion.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/unicode.h"

namespace elvarin::app {
namespace {

// Finds the notification icon entries in the registry that belong to one executable and sets their
// IsPromoted value to 1. Paths are compared only after both sides went through the same steps:
// variables expanded, separators and dot parts normalised, case folded. promote_tray_icon first
// collects the matching subkeys, then writes to those not yet promoted, and reports the outcome,
// registry exceptions included, as a PromotionResult. The registry and the environment come in as
// parameters; without an environment lookup the process's own variables are read.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::optional<std::string> lookup(const EnvironmentLookup& environment, std::string_view name) {
  if (environment) return environment(name);
  // getenv needs a null-terminated name, which a string_view does not promise, hence the temporary
  // string. A variable that is set but empty counts as found and expands to nothing.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Unknown variables are left as written.
std::string expand_variables(std::string_view path, const EnvironmentLookup& environment) {
  std::string out;
  std::size_t at = 0;
  while (at < path.size()) {
    const char c = path[at];
    if (c == '%') {
      const std::size_t end = path.find('%', at + 1);
      // The name must not be empty, so "%%" is no reference. When a reference fails, only its
      // opening sign is copied, and its closing sign may open the next one: with A unknown and B
      // set to x, "%A%B%" gives "%Ax".
      if (end != std::string_view::npos && end > at + 1) {
        if (auto value = lookup(environment, path.substr(at + 1, end - at - 1))) {
          // The value is appended without being scanned again, so a reference inside a value stays
          // as text.
          out += *value;
          at = end + 1;
          continue;
        }
      }
    } else if (c == '$' && at + 1 < path.size()) {
      if (path[at + 1] == '{') {
        const std::size_t end = path.find('}', at + 2);
        if (end != std::string_view::npos) {
          if (auto value = lookup(environment, path.substr(at + 2, end - at - 2))) {
            out += *value;
            at = end + 1;
            continue;
          }
        }
      } else {
        // The form without braces takes the longest run of name characters: "$DIR_A\x" looks up
        // DIR_A, not DIR.
        std::size_t end = at + 1;
        while (end < path.size() && is_name_char(path[end])) ++end;
        if (end > at + 1) {
          if (auto value = lookup(environment, path.substr(at + 1, end - at - 1))) {
            out += *value;
            at = end;
            continue;
          }
        }
      }
    }
    out += c;
    ++at;
  }
  return out;
}

// Drive or UNC prefix kept; "." dropped; ".." removes the part before it
// (never the prefix); one backslash between parts.
std::string normalize_separators(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  std::string prefix;
  std::size_t at = 0;
  if (path.size() >= 2 && path[1] == ':') {
    prefix = path.substr(0, 2);
    at = 2;
  } else if (path.rfind("\\\\", 0) == 0) {
    prefix = "\\\\";
    at = 2;
  }
  // A separator right after the prefix makes the path rooted. "C:\a" is rooted and "C:a" is not,
  // and the output keeps them different.
  const bool rooted = at < path.size() && path[at] == '\\';
  std::vector<std::string> parts;
  std::size_t start = at;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // "C:\Apps\x\..\y.exe" collects Apps and x, drops x again and ends as "C:\Apps\y.exe". With
      // nothing left to remove, a rooted path loses the ".." while an unrooted one keeps it, so
      // "..\..\a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out = prefix;
  if (rooted) out += '\\';
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) out += '\\';
    out += parts[index];
  }
  // An empty path, or one that cancels out such as "a\..", becomes ".".
  if (out.empty()) out = ".";
  return out;
}

}  // namespace

Registry::~Registry() = default;

std::string_view to_token(PromotionStatus status) noexcept {
  switch (status) {
    case PromotionStatus::kPromoted:
      return "promoted";
    case PromotionStatus::kAlreadyPromoted:
      return "already_promoted";
    case PromotionStatus::kNotFound:
      return "not_found";
    case PromotionStatus::kUnsupported:
      return "unsupported";
    case PromotionStatus::kFailed:
      return "failed";
  }
  return "failed";
}

std::string normalize_windows_path(std::string_view path, const EnvironmentLookup& environment) {
  // Expansion comes first because a variable's value can bring its own slashes, dot parts and
  // capitals, which the later steps then even out.
  const std::string normalized = normalize_separators(expand_variables(path, environment));
  return core::unicode::encode(core::unicode::casefold(core::unicode::decode_lenient(normalized)));
}

std::vector<std::string> find_notify_icon_keys(std::string_view executable, Registry* registry,
                                               const EnvironmentLookup& environment) {
  // promote_tray_icon relies on this: a null registry gives no matches, so it returns kNotFound
  // before it uses the pointer itself.
  if (registry == nullptr) return {};
  const std::string expected = normalize_windows_path(executable, environment);
  std::vector<std::string> matches;
  for (const std::string& subkey : registry->enum_subkeys(kNotifyIconSettingsKey)) {
    const std::string path = std::string(kNotifyIconSettingsKey) + "\\" + subkey;
    const std::optional<RegistryValue> value = registry->read_value(path, "ExecutablePath");
    if (!value) continue;
    // An ExecutablePath stored as something other than text is skipped, not treated as an error.
    const std::string* text = std::get_if<std::string>(&*value);
    if (text != nullptr && normalize_windows_path(*text, environment) == expected) matches.push_back(subkey);
  }
  return matches;
}

PromotionResult promote_tray_icon(std::string_view executable, Registry* registry, bool on_windows,
                                  const EnvironmentLookup& environment) {
  if (!on_windows) return {PromotionStatus::kUnsupported, "Tray icon promotion is only supported on Windows 11."};
  std::vector<std::string> matches;
  try {
    // A missing settings key becomes kUnsupported, while other exceptions become kFailed. The
    // dedicated handler has to stay ahead of the general ones to keep the two apart.
    matches = find_notify_icon_keys(executable, registry, environment);
  } catch (const RegistryKeyMissing&) {
    return {PromotionStatus::kUnsupported, "This Windows version does not expose NotifyIconSettings."};
  } catch (const std::exception& failure) {
    return {PromotionStatus::kFailed,
            fmt::format("Could not inspect the notification icon preference: {}", failure.what())};
  } catch (...) {
    return {PromotionStatus::kFailed, "Could not inspect the notification icon preference: unknown error"};
  }
  if (matches.empty()) {
    return {PromotionStatus::kNotFound, "Explorer has not created an Elvarin notification icon entry yet."};
  }
  int promoted = 0;
  try {
    // If a write throws partway, the entries already written keep their new value and the result
    // is kFailed without a count.
    for (const std::string& subkey : matches) {
      const std::string path = std::string(kNotifyIconSettingsKey) + "\\" + subkey;
      const std::optional<RegistryValue> value = registry->read_value(path, "IsPromoted");
      const std::uint32_t* number = value ? std::get_if<std::uint32_t>(&*value) : nullptr;
      // Only a 32-bit number equal to 1 counts as promoted. An absent value, another type or
      // another number is overwritten.
      if (number != nullptr && *number == 1) continue;
      registry->write_dword(path, "IsPromoted", 1);
      ++promoted;
    }
  } catch (const std::exception& failure) {
    return {PromotionStatus::kFailed,
            fmt::format("Could not update the notification icon preference: {}", failure.what())};
  } catch (...) {
    return {PromotionStatus::kFailed, "Could not update the notification icon preference: unknown error"};
  }
  if (promoted > 0) {
    return {PromotionStatus::kPromoted, fmt::format("Promoted {} matching Elvarin notification icon {}.", promoted,
                                                    promoted == 1 ? "entry" : "entries")};
  }
  return {PromotionStatus::kAlreadyPromoted, "Every matching Elvarin notification icon is already promoted."};
}

}  // namespace elvarin::app
