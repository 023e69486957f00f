// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/app_config.h"

#include <array>
#include <cmath>
#include <mutex>
#include <variant>

#include "core/error.h"
#include "core/files.h"
#include "core/unicode.h"
#include "core/url.h"
#include "core/user_folders.h"
#include "core/uuid7.h"
#include "elvarin/build_settings.h"

namespace elvarin::core {
namespace {

using Value = json::Value;

// Loads, checks and writes the JSON settings record through one table, kFields, that ties each
// member name to a field and a validity rule. Loading parses strictly, validates every known
// member present and only then assigns, falling back to a doubtful record when the content cannot
// be trusted. Saving writes the whole record from the same table, while persist_field checks the
// existing text and splices a single value into it. Both ways of writing take the same lock.
enum class Rule {
  kText,          // any text
  kOptionalText,  // null or text
  kOwnerId,       // null, or non-empty text without surrounding white space
  kBool,
  kOptionalBool,
  kOptionalIntRange,
  kOptionalNumber,  // null, or a finite number of at least 0 (never a bool)
  kTheme,
  kAppIcon,
  kServerUrl,  // the service-URL rule
};

using Member = std::variant<std::string AppConfig::*, std::optional<std::string> AppConfig::*, bool AppConfig::*,
                            std::optional<bool> AppConfig::*, std::optional<std::int64_t> AppConfig::*,
                            std::optional<double> AppConfig::*>;

// One row of kFields. A new AppConfig field needs a row here and a higher kFieldCount: too many
// rows fail to compile, but too few compile and leave a blank row with an empty name and a null
// member pointer.
struct FieldSpec {
  std::string_view name;
  Member member;
  Rule rule;
  // Both bounds are inclusive and are read only under kOptionalIntRange; other rows leave them at
  // 0.
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// Record order; the file is written with sorted keys.
const std::array<FieldSpec, AppConfig::kFieldCount> kFields{{
    {"data_dir", &AppConfig::data_dir, Rule::kText},
    {"server_url", &AppConfig::server_url, Rule::kServerUrl},
    {"auth_email", &AppConfig::auth_email, Rule::kOptionalText},
    {"cache_owner_email", &AppConfig::cache_owner_email, Rule::kOptionalText},
    {"cache_owner_id", &AppConfig::cache_owner_id, Rule::kOwnerId},
    {"cache_cleanup_pending", &AppConfig::cache_cleanup_pending, Rule::kBool},
    {"authentication_transition_pending", &AppConfig::authentication_transition_pending, Rule::kBool},
    {"sync_baseline_pending", &AppConfig::sync_baseline_pending, Rule::kBool},
    {"sync_cursor", &AppConfig::sync_cursor, Rule::kOptionalText},
    {"sync_content_mode", &AppConfig::sync_content_mode, Rule::kOptionalText},
    {"language", &AppConfig::language, Rule::kOptionalText},
    {"theme", &AppConfig::theme, Rule::kTheme},
    {"app_icon", &AppConfig::app_icon, Rule::kAppIcon},
    {"crash_reports_enabled", &AppConfig::crash_reports_enabled, Rule::kBool},
    {"diagnostics_server_enabled", &AppConfig::diagnostics_server_enabled, Rule::kBool},
    {"meeting_detection_enabled", &AppConfig::meeting_detection_enabled, Rule::kBool},
    {"tray_promotion_attempted", &AppConfig::tray_promotion_attempted, Rule::kBool},
    {"organization_allow_export", &AppConfig::organization_allow_export, Rule::kOptionalBool},
    {"organization_require_app_lock", &AppConfig::organization_require_app_lock, Rule::kOptionalBool},
    {"organization_offline_access_days", &AppConfig::organization_offline_access_days, Rule::kOptionalIntRange, 0, 90},
    {"organization_transcript_retention_days", &AppConfig::organization_transcript_retention_days,
     Rule::kOptionalIntRange, 1, 3650},
    {"organization_participant_notification_required", &AppConfig::organization_participant_notification_required,
     Rule::kOptionalBool},
    {"organization_policy_checked_at", &AppConfig::organization_policy_checked_at, Rule::kOptionalNumber},
    {"organization_policy_checked_monotonic", &AppConfig::organization_policy_checked_monotonic, Rule::kOptionalNumber},
    {"organization_policy_checked_boot_epoch", &AppConfig::organization_policy_checked_boot_epoch,
     Rule::kOptionalNumber},
    {"organization_name", &AppConfig::organization_name, Rule::kOptionalText},
    {"device_id", &AppConfig::device_id, Rule::kText},
    {"device_registered_app_version", &AppConfig::device_registered_app_version, Rule::kText},
}};

// Created on first use, which C++ makes thread-safe. Being recursive, it lets a thread that
// already holds it call save() or persist_field() without deadlock.
std::recursive_mutex& config_write_lock() {
  static std::recursive_mutex lock;
  return lock;
}

const FieldSpec* find_field(std::string_view name) {
  for (const auto& spec : kFields) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// Tests type before content, because get_ref throws on a value of another type. Nothing is
// converted: the text "true" is no bool, and 30.0 is no integer.
bool valid_for(const FieldSpec& spec, const Value& v) {
  switch (spec.rule) {
    case Rule::kText:
      return v.is_string();
    case Rule::kOptionalText:
      return v.is_null() || v.is_string();
    case Rule::kOwnerId: {
      if (v.is_null()) return true;
      if (!v.is_string()) return false;
      const auto& text = v.get_ref<const std::string&>();
      // Trimming must leave the text unchanged, so "u1" passes while " u1" fails.
      return !text.empty() && unicode::trim(std::string_view(text)) == text;
    }
    case Rule::kBool:
      return v.is_boolean();
    case Rule::kOptionalBool:
      return v.is_null() || v.is_boolean();
    case Rule::kOptionalIntRange: {
      if (v.is_null()) return true;
      if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        // The upper bound is compared unsigned and first, so the cast below it cannot wrap. With
        // the range 0 to 90, 18446744073709551615 fails here instead of turning into -1.
        return n <= static_cast<std::uint64_t>(spec.high) && static_cast<std::int64_t>(n) >= spec.low;
      }
      if (!v.is_number_integer()) return false;
      const auto n = v.get<std::int64_t>();
      return n >= spec.low && n <= spec.high;
    }
    case Rule::kOptionalNumber: {
      if (v.is_null()) return true;
      if (!v.is_number()) return false;
      const double d = v.get<double>();
      // NaN and the infinities fail here; a caller of is_valid_value can pass them even if no file
      // does.
      return std::isfinite(d) && d >= 0.0;
    }
    case Rule::kTheme:
      return v.is_string() && (v == "system" || v == "light" || v == "dark");
    case Rule::kAppIcon:
      return v.is_string() && (v == "automatic" || v == "day" || v == "night");
    case Rule::kServerUrl:
      return v.is_string() && valid_server_url(v.get_ref<const std::string&>());
  }
  return false;
}

// Assigns a value already known to be valid for the field.
void assign(AppConfig& config, const FieldSpec& spec, const Value& v) {
  // The variant picks the member pointer's type at run time, and the lambda is compiled once for
  // each alternative. The two plain types are split off first because they have no value_type and
  // cannot hold null.
  std::visit(
      [&](auto member) {
        using T = std::remove_reference_t<decltype(config.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          config.*member = v.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
          config.*member = v.get<bool>();
        } else {
          using Inner = typename T::value_type;
          if (v.is_null()) {
            config.*member = std::nullopt;
          } else {
            config.*member = v.get<Inner>();
          }
        }
      },
      spec.member);
}

// The inverse of assign: an empty optional becomes null rather than being left out, so to_dict()
// has a key for every row.
Value read(const AppConfig& config, const FieldSpec& spec) {
  return std::visit(
      [&](auto member) -> Value {
        const auto& field = config.*member;
        using T = std::remove_cv_t<std::remove_reference_t<decltype(field)>>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
          return Value(field);
        } else {
          return field ? Value(*field) : Value(nullptr);
        }
      },
      spec.member);
}

// Parses config text strictly; nullopt unless it is a JSON object.
std::optional<Value> parse_object(const std::string& text) {
  try {
    Value parsed = json::parse_strict(text, static_cast<std::size_t>(AppConfig::kMaxConfigBytes));
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// --- The member scanner of the one-member rewrite. The text has already
// passed the strict parser, so only well-formed JSON reaches it.

std::size_t skip_ws(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  return i;
}

// Returns the index just past the closing quote. A backslash skips the character after it, so in
// "a\"b" the inner quote does not end the string, and the result is the start plus 6.
std::size_t skip_string(std::string_view text, std::size_t i) {
  // text[i] is the opening quote.
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  throw ValueError("The configuration text ended inside a string.");
}

// Returns the index just past the value starting at i, without checking its grammar. Both kinds of
// bracket share one depth count, which is enough only because the strict parser has already
// matched them.
std::size_t skip_value(std::string_view text, std::size_t i) {
  if (i >= text.size()) throw ValueError("The configuration text ended early.");
  const char c = text[i];
  if (c == '"') return skip_string(text, i);
  if (c == '{' || c == '[') {
    std::size_t depth = 0;
    while (i < text.size()) {
      const char d = text[i];
      if (d == '"') {
        // Brackets inside strings must not count: in [{"a": "]"}] the depth goes 1, 2, 1, 0 and
        // the quoted bracket is passed over. The continue matters because i already stands past
        // the quote, and a further step could miss a closing bracket.
        i = skip_string(text, i);
        continue;
      }
      if (d == '{' || d == '[') {
        if (++depth > json::kMaxDepth) throw ValueError("The configuration text is nested too deeply.");
      } else if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    throw ValueError("The configuration text ended inside a value.");
  }
  // A number or a literal runs to the next delimiter.
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' && text[i] != '\t' &&
         text[i] != '\r' && text[i] != '\n') {
    ++i;
  }
  return i;
}

// Byte offsets into the scanned text, valid only while that text is unchanged. The span is
// half-open, from the first byte of the value to just past its last.
struct MemberScan {
  std::optional<std::pair<std::size_t, std::size_t>> value_span;  // of the requested member
  std::size_t closing_brace = 0;
  bool has_members = false;
};

// Nullopt when a key is met twice.
std::optional<MemberScan> scan_members(std::string_view text, std::string_view wanted) {
  MemberScan scan;
  std::size_t i = skip_ws(text, 0);
  if (i >= text.size() || text[i] != '{') throw ValueError("The configuration is not an object.");
  ++i;
  std::vector<std::string> seen;
  while (true) {
    i = skip_ws(text, i);
    if (i >= text.size()) throw ValueError("The configuration text ended early.");
    if (text[i] == '}') {
      scan.closing_brace = i;
      return scan;
    }
    const std::size_t key_end = skip_string(text, i);
    const std::string key = Value::parse(text.substr(i, key_end - i)).get<std::string>();
    for (const auto& k : seen) {
      if (k == key) return std::nullopt;
    }
    seen.push_back(key);
    scan.has_members = true;
    // Searching from the end of the key keeps a colon inside the key from being taken for the
    // separator.
    i = text.find(':', key_end);
    if (i == std::string_view::npos) throw ValueError("The configuration text ended early.");
    i = skip_ws(text, i + 1);
    const std::size_t value_end = skip_value(text, i);
    if (key == wanted) scan.value_span = std::make_pair(i, value_end);
    i = skip_ws(text, value_end);
    // A missing or trailing comma is not noticed here; the strict parse beforehand has to refuse
    // it.
    if (i < text.size() && text[i] == ',') ++i;
  }
}

}  // namespace

// Each construction draws a new device_id, so two default records normally compare unequal.
AppConfig::AppConfig() : server_url(build::kProductionOrigin) { fill_blanks(); }

void AppConfig::fill_blanks() {
  if (data_dir.empty()) data_dir = user_data_dir().string();
  if (device_id.empty()) device_id = uuid7();
}

std::filesystem::path AppConfig::config_path() { return user_config_dir() / "config.json"; }

// The pending cleanup makes cache_owner_changes and cache_boundary_pending true at once, whatever
// the ids say. Both reporting switches default to on, so they are turned off here in case the
// untrusted file held an opt-out.
AppConfig AppConfig::doubtful() {
  AppConfig config;
  config.cache_cleanup_pending = true;
  config.crash_reports_enabled = false;
  config.diagnostics_server_enabled = false;
  return config;
}

AppConfig AppConfig::load() { return load(config_path()); }

AppConfig AppConfig::load(const std::filesystem::path& path) {
  std::string text;
  try {
    // A missing file means plain defaults. Any other read failure gives the doubtful record, since
    // the file may hold markers that cannot be seen.
    text = read_text_bounded(path, kMaxConfigBytes);
  } catch (const FileNotFoundError&) {
    return AppConfig();
  } catch (const std::exception&) {
    return doubtful();
  }
  const auto parsed = parse_object(text);
  if (!parsed) return doubtful();

  bool any_invalid = false;
  bool keep_auth_transition = false;
  bool keep_sync_baseline = false;
  // The first pass only judges, so no record is ever built from a mix of accepted and refused
  // members. An absent member keeps its default and counts as valid; unknown names are ignored.
  for (const auto& spec : kFields) {
    const auto it = parsed->find(std::string(spec.name));
    if (it == parsed->end()) continue;
    const bool valid = valid_for(spec, *it);
    any_invalid = any_invalid || !valid;
    // An invalid marker counts as set. With theme "blue" and authentication_transition_pending
    // true, the result is the doubtful record with that transition still pending, and theme back
    // at "system".
    const bool marker = !valid || (it->is_boolean() && it->get<bool>());
    if (spec.name == "authentication_transition_pending") keep_auth_transition = marker;
    if (spec.name == "sync_baseline_pending") keep_sync_baseline = marker;
  }
  if (any_invalid) {
    AppConfig config = doubtful();
    config.authentication_transition_pending = keep_auth_transition;
    config.sync_baseline_pending = keep_sync_baseline;
    return config;
  }

  try {
    AppConfig config;
    for (const auto& spec : kFields) {
      const auto it = parsed->find(std::string(spec.name));
      if (it == parsed->end()) continue;
      assign(config, spec, *it);
    }
    if (!config.language) config.language = "en";
    // The text rule admits "", so a file can overwrite the constructor's data_dir or device_id
    // with a blank. A replacement made here is not written back, so it lasts only if the caller
    // saves.
    config.fill_blanks();
    return config;
  } catch (const std::exception&) {
    return doubtful();
  }
}

json::Value AppConfig::to_dict() const {
  Value out = Value::object();
  for (const auto& spec : kFields) out[std::string(spec.name)] = read(*this, spec);
  return out;
}

void AppConfig::save() const { save(config_path()); }

void AppConfig::save(const std::filesystem::path& path) const {
  std::lock_guard guard(config_write_lock());
  // The folder must exist before the file can be written into it.
  ensure_private_directory(path.parent_path());
  atomic_write_text(path, json::dump(to_dict(), json::indented(2, true)) + "\n");
}

bool AppConfig::is_valid_value(std::string_view name, const json::Value& value) {
  const FieldSpec* spec = find_field(name);
  if (spec == nullptr) return false;
  try {
    return valid_for(*spec, value);
  } catch (const std::exception&) {
    return false;
  }
}

bool AppConfig::persist_field(std::string_view name, const json::Value& value) {
  return persist_field(name, value, config_path());
}

// Finds the value's place by scanning the raw text, since dumping the parsed object would lose the
// file's layout. Failures while reading or checking return false, but an exception from the final
// write reaches the caller.
bool AppConfig::persist_field(std::string_view name, const json::Value& value, const std::filesystem::path& path) {
  if (!is_valid_value(name, value)) return false;

  // Held from the read to the write; otherwise a save() in between would be overwritten with the
  // older text.
  std::lock_guard guard(config_write_lock());
  std::string text;
  std::string updated;
  try {
    text = read_text_bounded(path, kMaxConfigBytes);
    const auto parsed = parse_object(text);
    if (!parsed) return false;
    // Every known member is checked, not just the named one: load() would reject the whole record
    // over one bad member, so a successful change would have no effect.
    for (const auto& spec : kFields) {
      const auto it = parsed->find(std::string(spec.name));
      if (it != parsed->end() && !valid_for(spec, *it)) return false;
    }
    const auto scan = scan_members(text, name);
    if (!scan) return false;

    const std::string encoded = json::dump(value, json::python_default());
    if (scan->value_span) {
      const auto [begin, end] = *scan->value_span;
      // For theme in {"theme": "dark"} the span is 10 to 16, so writing "light" gives {"theme":
      // "light"}.
      updated = text.substr(0, begin) + encoded + text.substr(end);
    } else {
      // A comma is needed only after an existing member: {"a": 1} becomes {"a": 1, "theme":
      // "light"}, while {} becomes {"theme": "light"}.
      std::string member = scan->has_members ? ", " : "";
      member += json::dump(Value(std::string(name)), json::python_default()) + ": " + encoded;
      updated = text.substr(0, scan->closing_brace) + member + text.substr(scan->closing_brace);
    }
  } catch (const std::exception&) {
    return false;
  }
  // A value already stored in the same spelling needs no write and still counts as success.
  if (updated != text) atomic_write_text(path, updated);
  return true;
}

}  // namespace elvarin::core
