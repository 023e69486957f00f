// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/note_style_cache.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/config/lenient_json.h"
#include "core/error.h"
#include "core/json/json.h"
#include "core/unicode.h"
#include "core/uuid7.h"
#include "storage/cache_file_writer.h"

namespace elvarin::storage {
namespace {

using core::json::Value;

constexpr std::string_view kSaveOwner = "note_styles_save";

// Every read-modify-write of the file, whichever store object makes it.
std::recursive_mutex& store_lock() {
  static std::recursive_mutex lock;
  return lock;
}

bool within_limits(const NoteStyle& style) {
  return !style.id.empty() && !style.name.empty() && !style.text.empty() &&
         core::unicode::length(style.name) <= MAX_STYLE_NAME_CHARS &&
         core::unicode::length(style.text) <= MAX_STYLE_TEXT_CHARS;
}

// A stored object as a style; none for anything but a valid row. Missing
// flags are false and a missing time empty; 0 and 1 are no flags.
std::optional<NoteStyle> row_style(const Value& row) {
  if (!row.is_object()) return std::nullopt;
  const auto text_member = [&row](const char* name) -> const Value* {
    const auto it = row.find(name);
    return it != row.end() && it->is_string() ? &*it : nullptr;
  };
  const Value* id = text_member("id");
  const Value* name = text_member("name");
  const Value* text = text_member("text");
  if (id == nullptr || name == nullptr || text == nullptr) return std::nullopt;
  NoteStyle style{core::unicode::trim(id->get_ref<const std::string&>()),
                  core::unicode::trim(name->get_ref<const std::string&>()),
                  core::unicode::trim(text->get_ref<const std::string&>())};
  for (auto [member, flag] : {std::pair{"is_default", &style.is_default}, std::pair{"built_in", &style.built_in}}) {
    const auto it = row.find(member);
    if (it == row.end()) continue;
    if (!it->is_boolean()) return std::nullopt;
    *flag = it->get<bool>();
  }
  if (const auto it = row.find("updated_at"); it != row.end()) {
    if (!it->is_string()) return std::nullopt;
    style.updated_at = it->get<std::string>();
  }
  if (!within_limits(style)) return std::nullopt;
  return style;
}

Value row_of(const NoteStyle& style) {
  return Value{{"id", style.id},
               {"name", style.name},
               {"text", style.text},
               {"is_default", style.is_default},
               {"built_in", style.built_in},
               {"updated_at", style.updated_at}};
}

// The file's top level; throws what reading or parsing raises. Only we
// write the file, so it is read as JSON at large (a repeated member's last
// value counts): one odd row is skipped instead of emptying the cache.
Value read_document(const std::filesystem::path& path) {
  return core::parse_lenient_json(core::read_text_bounded(path, MAX_STYLE_CACHE_BYTES));
}

std::size_t custom_count(const std::vector<NoteStyle>& styles) {
  return static_cast<std::size_t>(
      std::count_if(styles.begin(), styles.end(), [](const NoteStyle& s) { return !s.built_in; }));
}

}  // namespace

std::optional<NoteStyle> clean_style(const NoteStyle& style) {
  NoteStyle cleaned{core::unicode::trim(style.id),
                    core::unicode::trim(style.name),
                    core::unicode::trim(style.text),
                    style.is_default,
                    style.built_in,
                    core::unicode::trim(style.updated_at)};
  if (!within_limits(cleaned)) return std::nullopt;
  return cleaned;
}

std::vector<NoteStyle> NoteStyleStore::list() const {
  std::lock_guard guard(store_lock());
  Value document;
  try {
    document = read_document(path_);
  } catch (const core::Error&) {
    return {};  // missing, unreadable, oversized or malformed: an empty cache until the next save
  }
  std::vector<NoteStyle> styles;
  if (!document.is_array()) return styles;
  for (const Value& row : document) {
    if (styles.size() >= MAX_CACHED_STYLES) break;
    if (auto style = row_style(row)) styles.push_back(std::move(*style));
  }
  return styles;
}

std::optional<NoteStyle> NoteStyleStore::upsert(const NoteStyle& style) {
  std::optional<NoteStyle> cleaned = clean_style(style);
  if (!cleaned) return std::nullopt;
  std::lock_guard guard(store_lock());
  std::vector<NoteStyle> styles = list();
  const auto same_id =
      std::find_if(styles.begin(), styles.end(), [&](const NoteStyle& s) { return s.id == cleaned->id; });
  if (same_id != styles.end()) {
    *same_id = *cleaned;
  } else if (styles.size() < MAX_CACHED_STYLES) {
    styles.push_back(*cleaned);
  } else {
    return std::nullopt;
  }
  save(styles);
  return cleaned;
}

std::optional<NoteStyle> NoteStyleStore::add(std::string_view name, std::string_view text) {
  std::lock_guard guard(store_lock());
  if (custom_count(list()) >= MAX_CUSTOM_STYLES) return std::nullopt;
  return upsert(NoteStyle{core::uuid7(), std::string(name), std::string(text)});
}

void NoteStyleStore::remove(std::string_view style_id) {
  std::lock_guard guard(store_lock());
  std::vector<NoteStyle> styles = list();
  std::erase_if(styles, [&](const NoteStyle& s) { return s.id == style_id; });
  save(styles);
}

void NoteStyleStore::replace_all(std::span<const NoteStyle> styles) {
  if (styles.size() > MAX_CACHED_STYLES) throw core::ValueError(std::string(kStyleSnapshotTooLarge));
  std::vector<NoteStyle> cleaned;
  std::unordered_set<std::string> ids;
  for (const NoteStyle& style : styles) {
    std::optional<NoteStyle> clean = clean_style(style);
    if (!clean || !ids.insert(clean->id).second) throw core::ValueError(std::string(kStyleSnapshotMalformed));
    cleaned.push_back(std::move(*clean));
  }
  std::lock_guard guard(store_lock());
  save(cleaned);
}

void NoteStyleStore::verify_readable() const {
  std::lock_guard guard(store_lock());
  Value document;
  try {
    document = read_document(path_);
  } catch (const core::FileNotFoundError&) {
    return;
  }
  if (!document.is_array() || document.size() > MAX_CACHED_STYLES ||
      !std::all_of(document.begin(), document.end(), [](const Value& row) { return row_style(row).has_value(); })) {
    throw core::ValueError(std::string(kStyleCacheMalformed));
  }
}

std::vector<NoteStyle> NoteStyleStore::import_paths(std::span<const std::filesystem::path> paths) {
  std::vector<NoteStyle> saved;
  for (const ImportedStyle& candidate : import_style_files(paths)) {
    std::optional<NoteStyle> style = add(candidate.name, candidate.text);
    if (!style) break;  // the custom styles are full
    saved.push_back(std::move(*style));
  }
  return saved;
}

void NoteStyleStore::save(const std::vector<NoteStyle>& styles) {
  std::lock_guard guard(store_lock());
  if (styles.size() > MAX_CACHED_STYLES) throw core::ValueError(std::string(kTooManyStylesToSave));
  Value document = Value::array();
  for (const NoteStyle& style : styles) document.push_back(row_of(style));
  core::json::DumpOptions options = core::json::indented(2, false);
  options.ensure_ascii = false;
  write_cache_file(path_, core::json::dump(document, options) + "\n", kSaveOwner, write_call_);
}

}  // namespace elvarin::storage
